import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PortMap, Project } from '$lib/device';
import { installFakeBridge, type FakeBridge } from '$lib/layout/fakeBridge.test-helpers';
import { runDevelopment } from './projectActions';
import { openInVsCode, vsCodeUrl } from './vsCodeHandOff';

const toasts = vi.hoisted(() => ({ error: vi.fn(), warning: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('svelte-sonner', () => ({ toast: toasts }));

const project = (ports: PortMap[] = []): Project => ({
  name: 'demo',
  path: '/p/demo',
  id: 'p1',
  image: 'node',
  is_default: false,
  ports,
  command: '',
  state: 'idle'
});

function fakeDevice(host: string, ports: PortMap[], keys: string[] = []) {
  const management = {
    runProject: vi.fn(async () => ({})),
    getProjectPorts: vi.fn(async () => ports),
    getProjectAuthorizedKeys: vi.fn(async () => keys),
    setProjectAuthorizedKeys: vi.fn(async (_id: string, list: string[]) => list)
  };
  return { host, management } as unknown as Parameters<typeof openInVsCode>[1] & { management: typeof management };
}

interface Sent {
  [name: string]: unknown[];
}
let sent: Sent;
let bridge: FakeBridge;

function bridgeWith(answers: {
  code?: boolean | Error;
  keys?: string[] | Error;
  reachable?: boolean | Error;
  open?: Error;
}) {
  sent = {};
  const record = (name: string, value: unknown) => (args: unknown) => {
    (sent[name] ??= []).push(args);
    return value;
  };
  bridge = installFakeBridge({
    is_program_installed: record('is_program_installed', answers.code ?? true),
    read_local_ssh_pubkeys: record('read_local_ssh_pubkeys', answers.keys ?? []),
    wait_for_port: record('wait_for_port', answers.reachable ?? true),
    'plugin:opener|open_url': record('open_url', answers.open ?? null)
  });
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

const ssh: PortMap = { host: 2222, container: 22, proto: 'tcp' };

describe('openInVsCode', () => {
  it.each([
    [
      '192.168.1.20:8080',
      '192.168.1.20',
      'vscode://vscode-remote/ssh-remote+dev@192.168.1.20:2222/workspace?windowId=_blank'
    ],
    ['[fe80::1]:8080', 'fe80::1', 'vscode://vscode-remote/ssh-remote+dev@[fe80::1]:2222/workspace?windowId=_blank']
  ])('for a device at %s waits on %s and opens the Remote-SSH URL', async (address, host, url) => {
    bridgeWith({});
    await openInVsCode(project(), fakeDevice(address, [{ host: 8080, container: 80, proto: 'tcp' }, ssh]));
    expect(sent.wait_for_port).toEqual([{ host, port: 2222, timeoutMs: 5000, intervalMs: 200 }]);
    expect(sent.open_url).toEqual([{ url }]);
    expect(toasts.error).not.toHaveBeenCalled();
  });

  it.each([
    ['VS Code is missing', { code: false }, [ssh], 'VS Code not found. Install VS Code and the Remote-SSH extension.'],
    [
      'only a udp mapping reaches 22',
      {},
      [{ host: 2222, container: 22, proto: 'udp' as const }],
      'SSH is not published (no host port maps to container 22). Add a mapping to container 22.'
    ],
    [
      'SSH never answers',
      { reachable: false },
      [ssh],
      'Dev container SSH did not become reachable. Try "Open in VS Code" again.'
    ]
  ])('stops with a toast when %s and opens nothing', async (_case, answers, ports, message) => {
    bridgeWith(answers);
    await openInVsCode(project(), fakeDevice('10.0.0.5', ports));
    expect(toasts.error).toHaveBeenCalledWith(message);
    expect(sent.open_url).toBeUndefined();
  });

  // A failing command ends its step as a negative answer would: with the step's toast, never as a rejection.
  it.each([
    [
      'the VS Code check fails',
      { code: new Error('Command is_program_installed not allowed') },
      'VS Code not found. Install VS Code and the Remote-SSH extension.'
    ],
    [
      'the port wait fails',
      { reachable: new Error('invalid host') },
      'Dev container SSH did not become reachable. Try "Open in VS Code" again.'
    ]
  ])("when %s it shows the step's toast and opens nothing", async (_case, answers, message) => {
    bridgeWith(answers);
    await expect(openInVsCode(project(), fakeDevice('10.0.0.5', [ssh]))).resolves.toBeUndefined();
    expect(toasts.error).toHaveBeenCalledWith(message);
    expect(sent.open_url).toBeUndefined();
  });

  it('sends only the local keys the project lacks, and none when all are there', async () => {
    bridgeWith({ keys: [' ssh-ed25519 AAAA one ', 'ssh-ed25519 BBBB two', ''] });
    const device = fakeDevice('10.0.0.5', [ssh], ['ssh-ed25519 AAAA one']);
    await openInVsCode(project(), device);
    expect(device.management.setProjectAuthorizedKeys).toHaveBeenCalledWith('p1', [
      'ssh-ed25519 AAAA one',
      'ssh-ed25519 BBBB two'
    ]);

    bridgeWith({ keys: ['ssh-ed25519 AAAA one'] });
    const complete = fakeDevice('10.0.0.5', [ssh], ['ssh-ed25519 AAAA one']);
    await openInVsCode(project(), complete);
    expect(complete.management.setProjectAuthorizedKeys).not.toHaveBeenCalled();
    expect(sent.open_url).toHaveLength(1);
  });

  it('goes on to VS Code when the local keys cannot be read', async () => {
    bridgeWith({ keys: new Error('No home folder') });
    const device = fakeDevice('10.0.0.5', [ssh]);
    await openInVsCode(project(), device);
    expect(device.management.getProjectAuthorizedKeys).not.toHaveBeenCalled();
    expect(sent.open_url).toHaveLength(1);
  });

  it('reports a failed open with the failure text the bridge gives', async () => {
    bridgeWith({ open: new Error('no handler') });
    await openInVsCode(project(), fakeDevice('10.0.0.5', [ssh]));
    expect(toasts.error).toHaveBeenCalledWith('Failed to open VS Code: no handler');
  });

  it('brackets only hosts with a colon', () => {
    expect(vsCodeUrl('qm.local', 22)).toBe(
      'vscode://vscode-remote/ssh-remote+dev@qm.local:22/workspace?windowId=_blank'
    );
  });
});

describe('runDevelopment', () => {
  it('warns and runs without the hand-off when no mapping reaches container 22', async () => {
    const device = fakeDevice('10.0.0.5', []);
    const handOff = vi.fn(async () => {});
    await runDevelopment(project([{ host: 8022, container: 2222, proto: 'tcp' }]), device, handOff);
    expect(toasts.warning).toHaveBeenCalledWith(
      'Development mode starts SSH but no port maps to container 22 — it will not be reachable. Add a port mapping to container 22.'
    );
    expect(device.management.runProject).toHaveBeenCalledWith('p1', 'development');
    expect(handOff).not.toHaveBeenCalled();
  });

  it('runs a project without mappings and then hands off; a failed run shows its error and stops', async () => {
    const device = fakeDevice('10.0.0.5', []);
    const handOff = vi.fn(async () => {});
    await runDevelopment(project(), device, handOff);
    expect(handOff).toHaveBeenCalledTimes(1);

    device.management.runProject.mockRejectedValueOnce(new Error('busy'));
    await runDevelopment(project(), device, handOff);
    expect(toasts.error).toHaveBeenCalledWith('Error: busy');
    expect(handOff).toHaveBeenCalledTimes(1);
  });
});
