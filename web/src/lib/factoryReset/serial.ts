// Serial numbers of the qm4200 family: a 7-digit model prefix and a 6-digit unit number. The hostname a
// device takes after a factory reset follows from its serial number.

export const modelPrefixes: Readonly<Record<string, string>> = { '7305519': 'QM4264R' };

const SERIAL_LENGTH = 13;
const PREFIX_LENGTH = 7;

export type SerialValidation = { ok: true; serial: string } | { ok: false; message: string };

export function validateSerial(text: string): SerialValidation {
  const serial = text.trim();
  if (serial.length !== SERIAL_LENGTH) {
    return { ok: false, message: 'Serial number must be exactly 13 digits: 7-digit model prefix + 6-digit serial.' };
  }
  if (!/^[0-9]+$/.test(serial)) return { ok: false, message: 'Serial number must contain only digits.' };
  const prefix = serial.slice(0, PREFIX_LENGTH);
  if (!Object.hasOwn(modelPrefixes, prefix)) {
    return { ok: false, message: `Unknown model prefix ${prefix}. Known prefix: 7305519 (QM4264R).` };
  }
  return { ok: true, serial };
}

/** "QM4264R-000022" for 7305519000022; throws the validation message for an invalid serial. */
export function expectedHostname(text: string): string {
  const result = validateSerial(text);
  if (!result.ok) throw new Error(result.message);
  const model = modelPrefixes[result.serial.slice(0, PREFIX_LENGTH)];
  return `${model}-${result.serial.slice(-(SERIAL_LENGTH - PREFIX_LENGTH))}`;
}
