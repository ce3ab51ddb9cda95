import { z } from 'zod';
import { ApiError, invalidParameter, notFound } from './api-error.ts';
import type { SimulatedDevice } from './device.ts';
import { modelForSerial } from './identity.ts';
import { deviceInfo } from './info.ts';
import { Reply, STREAMED, type Router } from './router.ts';
import { parseBody } from './validate.ts';

export interface CalibrationState {
  enabled: boolean;
  loaded: boolean;
  last_error: string | null;
  calibrated_at: string | null;
}

/** Calibration data and the device clock. */
export class ManagementState {
  calibration: Record<string, unknown> | null = null;
  calibrationState: CalibrationState = { enabled: true, loaded: false, last_error: null, calibrated_at: null };
  clockOffsetMs = 0;

  nowSeconds(): number {
    return Math.floor((Date.now() + this.clockOffsetMs) / 1000);
  }
}

const DatetimeRequest = z.object({ epoch_seconds: z.number().int().nonnegative() });
const CalibrationStateChange = z.object({ enabled: z.boolean() });
// The device stores the document as given once its version and identity fields are right.
const CalibrationDocument = z.looseObject({
  schema_version: z.literal(1),
  tool_version: z.string(),
  device_id: z.string(),
  timestamp: z.string(),
  firmware_version: z.string()
});
const FactoryResetRequest = z.object({ confirm: z.boolean(), serial_number: z.string() });

export function registerManagementRoutes(router: Router, device: SimulatedDevice): void {
  router.add('GET', '/management/info', () => deviceInfo(device.identity, device.capabilities, device.usage()));

  router.add('GET', '/management/datetime', () => ({ epoch_seconds: device.management.nowSeconds() }));
  router.add('POST', '/management/datetime', async (ctx) => {
    const body = parseBody(DatetimeRequest, await ctx.json(), ctx.path);
    device.management.clockOffsetMs = body.epoch_seconds * 1000 - Date.now();
    const answer = { epoch_seconds: body.epoch_seconds };
    device.events.emit('management.datetime', answer);
    return answer;
  });

  router.add('GET', '/management/calibration', (ctx) => {
    if (!device.management.calibration) throw notFound(ctx.path, 'No calibration data is stored on this device');
    return device.management.calibration;
  });
  router.add('PUT', '/management/calibration', async (ctx) => {
    const document = parseBody(CalibrationDocument, await ctx.json(), ctx.path);
    const state = device.management;
    state.calibration = document;
    state.calibrationState = {
      ...state.calibrationState,
      loaded: true,
      last_error: null,
      calibrated_at: document.timestamp
    };
    device.events.emit('management.calibration', document);
    device.events.emit('management.calibration_state', state.calibrationState);
    return document;
  });
  router.add('GET', '/management/calibration/state', () => device.management.calibrationState);
  router.add('PATCH', '/management/calibration/state', async (ctx) => {
    const change = parseBody(CalibrationStateChange, await ctx.json(), ctx.path);
    const state = device.management;
    state.calibrationState = { ...state.calibrationState, enabled: change.enabled };
    device.events.emit('management.calibration_state', state.calibrationState);
    return state.calibrationState;
  });

  router.add('POST', '/management/reboot', () => {
    device.scriptReboot();
    return { message: 'Rebooting' };
  });

  router.add('POST', '/management/factory_reset', async (ctx) => {
    const body = parseBody(FactoryResetRequest, await ctx.json(), ctx.path);
    if (!body.confirm) throw invalidParameter(ctx.path, 'Factory reset was not confirmed', 'Send "confirm": true');
    const model = modelForSerial(body.serial_number);
    if (!/^\d{13}$/.test(body.serial_number)) {
      throw invalidParameter(
        ctx.path,
        'Serial number must be 13 digits',
        'Use a 7-digit model prefix followed by 6 digits'
      );
    }
    if (!model) {
      throw new ApiError(
        400,
        'INVALID_PARAMETER',
        `Unknown model prefix ${body.serial_number.slice(0, 7)}`,
        'Use a serial number of a known model',
        ctx.path
      );
    }
    device.scriptFactoryReset(body.serial_number, model);
    switch (device.knobs.factoryResetAnswer) {
      case 'drop':
        ctx.req.socket.destroy();
        return STREAMED;
      case 'stall':
        return STREAMED;
      default:
        return new Reply(202, { message: 'Factory reset started; the device reboots' });
    }
  });
}
