/** Who the device says it is; a factory reset writes a new serial number and with it a new hostname. */
export interface Identity {
  model: string;
  serialNumber: string;
  hostname: string;
  firmwareVersion: string;
  firmwareCommit: string;
  hardwareVersion?: number;
}

/** Serial prefixes the device knows, and the model name each stands for. */
export const MODEL_BY_SERIAL_PREFIX: Readonly<Record<string, string>> = { '7305519': 'QM4264R' };

export const DEFAULT_SERIAL = '7305519000042';

export function hostnameFor(model: string, serialNumber: string): string {
  return `${model}-${serialNumber.slice(-6)}`;
}

export function modelForSerial(serialNumber: string): string | undefined {
  if (!/^\d{13}$/.test(serialNumber)) return undefined;
  return MODEL_BY_SERIAL_PREFIX[serialNumber.slice(0, 7)];
}

export function defaultIdentity(overrides: Partial<Identity> = {}): Identity {
  const serialNumber = overrides.serialNumber ?? DEFAULT_SERIAL;
  const model = overrides.model ?? modelForSerial(serialNumber) ?? 'QM4264R';
  return {
    model,
    serialNumber,
    hostname: overrides.hostname ?? hostnameFor(model, serialNumber),
    firmwareVersion: overrides.firmwareVersion ?? '0.5.0',
    firmwareCommit: overrides.firmwareCommit ?? '3f9c2e1',
    hardwareVersion: 'hardwareVersion' in overrides ? overrides.hardwareVersion : 2
  };
}
