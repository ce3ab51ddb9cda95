// A failure the device reports as a JSON error body {code, message, suggestion, path}.
export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly suggestion: string,
    readonly path: string
  ) {
    super(message);
  }

  body(): { code: string; message: string; suggestion: string; path: string } {
    return { code: this.code, message: this.message, suggestion: this.suggestion, path: this.path };
  }
}

export function notFound(path: string, what = `No resource at ${path}`): ApiError {
  return new ApiError(404, 'RESOURCE_NOT_FOUND', what, 'Check the resource path and identifier', path);
}

export function invalidParameter(
  path: string,
  message: string,
  suggestion = 'Check the request against the API reference'
): ApiError {
  return new ApiError(400, 'INVALID_PARAMETER', message, suggestion, path);
}

export function conflict(path: string, message: string, suggestion: string): ApiError {
  return new ApiError(409, 'CONFIGURATION_CONFLICT', message, suggestion, path);
}
