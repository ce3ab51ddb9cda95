import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Device } from '$lib/device';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { mountRoute } from '$lib/layout/route.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { FactoryResetForm } from './form.svelte';
import { waitForDiscoveredDevice, waitForHostname } from './reconnect';
import { sendFactoryReset } from './request';

const NEW_SERIAL = '7305519000022';
const NEW_HOSTNAME = 'QM4264R-000022';

const sim = useSimulator(['--reboot-down-ms', '300']);
beforeEach(async () => {
  // The device reboots after the reset only when a test takes it down and up again.
  await sim.control('PATCH', '/knobs', { rebootPace: 'control' });
  deviceStore.selected = await Device.open(sim.host, { readonly: true });
  deviceStore.devices = [deviceStore.selected];
  deviceStore.bootingDevices = [{ ips: ['127.0.0.1'], hostname: NEW_HOSTNAME, port: sim.port }];
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
  deviceStore.devices = [];
  deviceStore.bootingDevices = [];
});

/** The reset device reboots: away, then back under its new identity. */
async function rebootAfterReset() {
  await sim.control('POST', '/down');
  await sim.control('POST', '/up');
}

/** The next reset request is refused with a 500 and an empty body. */
function refuseNextReset() {
  return sim.control('POST', '/rules', {
    method: 'POST',
    path: '/management/factory_reset',
    respond: { status: 500, text: '' },
    times: 1
  });
}

// A bare hostname does not resolve here: the loopback simulator stands in for it once it answers under
// that name, as a resolver would only know the name after the reset.
function openByHostname(hostname: string): Promise<Device> {
  return Device.open(sim.host, { readonly: true }).then((device) => {
    if (device.info.hostname !== hostname) throw new Error(`getaddrinfo ENOTFOUND ${hostname}`);
    return device;
  });
}

function formWith(
  open: (hostname: string) => Promise<Device>,
  send = (host: string, serial: string) => sendFactoryReset(host, serial)
): FactoryResetForm {
  return new FactoryResetForm({
    store: deviceStore,
    send,
    waitForHostname: (hostname, serial) => waitForHostname(hostname, serial, open),
    waitForDiscoveredDevice: (hostname, serial, ignored) =>
      waitForDiscoveredDevice(hostname, serial, ignored, deviceStore)
  });
}

async function scan(text: string) {
  const input = screen.getByLabelText('Target serial number') as HTMLInputElement;
  await fireEvent.input(input, { target: { value: text } });
  await fireEvent.submit(input.form!);
  return input;
}

describe('the factory reset page', () => {
  // The page test environment does not lay out or scroll; the calls say what would be brought into view.
  const scrolledTo: string[] = [];
  beforeEach(() => {
    scrolledTo.length = 0;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolledTo.push(this.textContent?.replace(/\s+/g, ' ').trim() ?? '');
    };
  });
  afterEach(() => {
    delete (Element.prototype as Partial<Element>).scrollIntoView;
  });

  it('renders with the props the router passes, on its own form', async () => {
    mountRoute('/factory-reset');
    expect(screen.getByText('Factory-use destructive operation')).toBeInTheDocument();
    expect(screen.getByText('QM4264R #000042')).toBeInTheDocument();
    expect(screen.getByLabelText('Target serial number')).toHaveFocus();
  });

  it('shows the selected device, the expected hostname and the refusal of a bad serial', async () => {
    mountRoute('/factory-reset', { props: { resetForm: formWith(openByHostname) } });
    expect(screen.getByText('Factory-use destructive operation')).toBeInTheDocument();
    expect(screen.getByText('QM4264R #000042')).toBeInTheDocument();
    const input = screen.getByLabelText('Target serial number') as HTMLInputElement;
    expect(input).toHaveFocus();
    expect(input).toHaveAttribute('maxlength', '13');
    await fireEvent.input(input, { target: { value: '1234567000022' } });
    expect(screen.getByText('Unknown model prefix 1234567. Known prefix: 7305519 (QM4264R).')).toBeInTheDocument();
    expect(input).toHaveAttribute('aria-invalid', 'true');
    expect(screen.getByRole('button', { name: 'Factory reset selected device' })).toBeDisabled();
    await fireEvent.input(input, { target: { value: NEW_SERIAL } });
    expect(screen.getByText(NEW_HOSTNAME)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Factory reset selected device' })).toBeEnabled();
  });

  it('asks for a device when none is selected', async () => {
    deviceStore.selected = undefined;
    mountRoute('/factory-reset', { props: { resetForm: formWith(openByHostname) } });
    expect(screen.getByText('No device selected')).toBeInTheDocument();
    await scan(NEW_SERIAL);
    expect(
      await screen.findByText('Select the device to factory reset before scanning or submitting a serial number.')
    ).toBeInTheDocument();
  });

  it('resets on Enter, waits for the new hostname and selects the returned device', async () => {
    const previousHost = deviceStore.selected!.host;
    mountRoute('/factory-reset', { props: { resetForm: formWith(openByHostname) } });
    const input = await scan(NEW_SERIAL);
    expect(await screen.findByText('Waiting for verified reconnect')).toBeInTheDocument();
    expect(screen.getByText(`Factory reset target ${NEW_HOSTNAME}`)).toBeInTheDocument();
    await rebootAfterReset();
    expect(await screen.findByText('Factory reset verified')).toBeInTheDocument();
    expect(
      screen.getByText(
        `Reconnected to ${NEW_HOSTNAME} with serial ${NEW_SERIAL}. The device switcher has been updated to the verified device.`
      )
    ).toBeInTheDocument();
    expect(deviceStore.selected?.info.serial_number).toBe(NEW_SERIAL);
    expect(deviceStore.devices).toEqual([deviceStore.selected]);
    expect(deviceStore.devices.some((d) => d.host === previousHost && d.info.serial_number !== NEW_SERIAL)).toBe(false);
    expect(deviceStore.bootingDevices).toEqual([]);
    // Ready for the next unit: an empty field with the focus.
    expect(input).toBeEnabled();
    expect(input).toHaveValue('');
    expect(input).toHaveFocus();
  });

  it('takes the device from discovery when it shows up there first; the hostname road keeps trying', async () => {
    let hostnameTries = 0;
    let release: (() => void) | undefined;
    const released = new Promise<void>((resolve) => (release = resolve));
    const neverResolves = async (hostname: string): Promise<Device> => {
      hostnameTries += 1;
      if (hostnameTries > 2) {
        await released;
        return openByHostname(hostname);
      }
      throw new Error(`getaddrinfo ENOTFOUND ${hostname}`);
    };
    await sim.control('PATCH', '/knobs', { factoryResetAnswer: 'drop' });
    mountRoute('/factory-reset', { props: { resetForm: formWith(neverResolves) } });
    await scan(NEW_SERIAL);
    expect(await screen.findByText('Waiting for verified reconnect')).toBeInTheDocument();

    // The root layout's polling would find the rebooted device; here the test adds it to the store.
    await rebootAfterReset();
    const fresh = await Device.open(sim.host, { readonly: true });
    expect(fresh.info.serial_number).toBe(NEW_SERIAL);
    deviceStore.devices = [...deviceStore.devices, fresh];

    expect(await screen.findByText('Factory reset verified')).toBeInTheDocument();
    expect(deviceStore.selected).toBe(fresh);
    expect(deviceStore.devices).toEqual([fresh]);
    await waitFor(() => expect(hostnameTries).toBeGreaterThanOrEqual(3));
    release!();
  });

  it('shows a refusal and lets the operator submit again', async () => {
    await refuseNextReset();
    mountRoute('/factory-reset', { props: { resetForm: formWith(openByHostname) } });
    const input = await scan(NEW_SERIAL);
    expect(await screen.findByText('Factory reset did not complete')).toBeInTheDocument();
    expect(screen.getByText('Factory reset request failed with HTTP 500 Internal Server Error')).toBeInTheDocument();
    expect(input).toBeEnabled();
    expect(screen.getByText('Original host')).toBeInTheDocument();
    await fireEvent.submit(input.form!);
    expect(await screen.findByText('Waiting for verified reconnect')).toBeInTheDocument();
    await rebootAfterReset();
    expect(await screen.findByText('Factory reset verified')).toBeInTheDocument();
  });

  it.each<[string, () => Promise<void>, string, string]>([
    ['verified', rebootAfterReset, 'Factory reset verified', ''],
    ['refused', async () => {}, 'Factory reset did not complete', NEW_SERIAL]
  ])(
    'brings every state of a %s reset into view and then takes the next serial',
    async (outcome, finish, title, left) => {
      if (outcome === 'refused') {
        await refuseNextReset();
      }
      mountRoute('/factory-reset', { props: { resetForm: formWith(openByHostname) } });
      // Opened, the form is shown whole, down to its button.
      await waitFor(() => expect(scrolledTo[0]).toMatch(/^Target serial number.*Factory reset selected device$/));
      const input = await scan(NEW_SERIAL);
      if (outcome === 'verified') {
        expect(await screen.findByText('Waiting for verified reconnect')).toBeInTheDocument();
        await waitFor(() => expect(scrolledTo.at(-1)).toMatch(/^Waiting for verified reconnect/));
      }
      await finish();
      expect(await screen.findByText(title)).toBeInTheDocument();
      await waitFor(() => expect(scrolledTo.at(-1)).toMatch(new RegExp(`^${title}`)));

      // The field has the focus and what it holds is selected, so a scan replaces it; Enter retries.
      expect(input).toBeEnabled();
      expect(input).toHaveFocus();
      expect([input.value, input.selectionStart, input.selectionEnd]).toEqual([left, 0, left.length]);
      const next = '7305519000023';
      await fireEvent.input(input, { target: { value: next } });
      expect(screen.getByRole('button', { name: /Factory reset selected device/ })).toBeEnabled();
      await fireEvent.submit(input.form!);
      expect(await screen.findByText('Factory reset target QM4264R-000023')).toBeInTheDocument();
      expect(await screen.findByText('Waiting for verified reconnect')).toBeInTheDocument();
    }
  );

  it('keeps the selection on the device while it reboots, though the polling lets go of it', async () => {
    const resetting = deviceStore.selected!;
    mountRoute('/factory-reset', { props: { resetForm: formWith(openByHostname) } });
    await scan(NEW_SERIAL);
    expect(await screen.findByText('Waiting for verified reconnect')).toBeInTheDocument();
    // What the health poll does to a device that misses three polls, and the switcher to an empty list.
    deviceStore.devices = [];
    deviceStore.selected = undefined;
    const selected = (): Device | undefined => deviceStore.selected;
    expect(selected()).toBe(resetting);
    await rebootAfterReset();
    expect(await screen.findByText('Factory reset verified')).toBeInTheDocument();
    expect(selected()?.info.serial_number).toBe(NEW_SERIAL);
  });

  it('ends a refusal whose body stalls with the status once the request is abandoned', async () => {
    await sim.control('POST', '/rules', {
      method: 'POST',
      path: '/management/factory_reset',
      action: 'stall-body',
      respond: { status: 500, contentType: 'text/plain', text: 'Resetting fa' }
    });
    mountRoute('/factory-reset', {
      props: { resetForm: formWith(openByHostname, (host, serial) => sendFactoryReset(host, serial, undefined, 5000)) }
    });
    await scan(NEW_SERIAL);
    expect(await screen.findByText('Factory reset did not complete')).toBeInTheDocument();
    expect(screen.getByText('Factory reset request failed with HTTP 500 Internal Server Error')).toBeInTheDocument();
  });
});
