// How the create dialog shows a refused create or import.
import { DeviceApiError, errorDisplayText } from '$lib/device';

export interface CreateFailure {
  text: string;
  /** The name is taken. */
  nameInvalid: boolean;
}

export function createFailure(error: unknown): CreateFailure {
  if (error instanceof DeviceApiError) {
    return {
      text: error.suggestion ? `${error.detail}\n${error.suggestion}` : error.detail,
      nameInvalid: error.code === 'CONFIGURATION_CONFLICT'
    };
  }
  return { text: errorDisplayText(error), nameInvalid: false };
}
