// The instrument commands the calibration page's wrappers call, with the argument keys they send, as the
// real program answers them with no instrument attached: the router knows every one, accepts every
// argument, and the empty slots answer with their "not connected" texts.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { App } from '../lib/app.mjs';

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

const DMM = 'BK2831E is not connected';
const PSU = 'HM310P is not connected';
const BOARD = 'relay board is not connected';

test('every wrapper operation reaches its command and the empty slot answers', async () => {
  const cases = [
    ['bk2831e_fetch', undefined, DMM],
    ['bk2831e_set_function', { function: 'VOLT:DC' }, DMM],
    ['bk2831e_voltage_dc_set_auto_range', { enabled: true }, DMM],
    ['bk2831e_voltage_dc_set_nplc', { value: 'DEFault' }, DMM],
    ['bk2831e_current_dc_set_auto_range', { enabled: false }, DMM],
    ['bk2831e_current_dc_set_range', { range: 0.2 }, DMM],
    ['bk2831e_current_dc_set_nplc', { value: '10' }, DMM],
    ['bk2831e_display_set_enabled', { enabled: true }, DMM],
    ['hm310p_set_voltage', { volts: 12.5 }, PSU],
    ['hm310p_set_current', { amps: 1.5 }, PSU],
    ['hm310p_set_ocp', { amps: 2 }, PSU],
    ['hm310p_set_ocp_enabled', { enabled: true }, PSU],
    ['hm310p_set_output', { on: false }, PSU],
    ['hm310p_get_status', undefined, PSU],
    ['relay_board_open', { relay: 48 }, BOARD],
    ['relay_board_close', { relay: 10 }, BOARD],
    ['relay_board_set', { relay: 49, closed: true }, BOARD],
    ['relay_board_open_all', undefined, BOARD]
  ];
  for (const [name, args, error] of cases) {
    assert.deepEqual(await app.invoke(name, args), { ok: false, error }, name);
  }
  for (const name of ['disconnect_bk2831e', 'disconnect_hm310p', 'disconnect_relay_board']) {
    assert.deepEqual(await app.invoke(name), { ok: true, value: null }, name);
  }
});

test('the ports detection scans, and a connect on a missing port', async () => {
  for (const prefix of ['/dev/ttyACM', '/dev/ttyUSB']) {
    const listed = await app.invoke('list_serial_ports', { prefix });
    assert.equal(listed.ok, true, prefix);
    assert.ok(
      listed.value.every((name) => name.startsWith(prefix)),
      JSON.stringify(listed.value)
    );
  }
  const missing = '/dev/ttyUSB-calibration-test-missing';
  for (const [command, context, after, notConnected] of [
    ['connect_relay_board', 'connect relay board: ', 'relay_board_open_all', BOARD],
    ['connect_hm310p', 'connect HM310P: ', 'hm310p_get_status', PSU],
    ['connect_bk2831e', 'connect BK2831E: ', 'bk2831e_fetch', DMM]
  ]) {
    const outcome = await app.invoke(command, { path: missing });
    assert.equal(outcome.ok, false, command);
    assert.ok(outcome.error.startsWith(context), outcome.error);
    assert.deepEqual(await app.invoke(after), { ok: false, error: notConnected }, after);
  }
});
