import type { z } from 'zod';
import { invalidParameter } from './api-error.ts';

/** Checks a request body against its record; a mismatch is a 400 answer naming the first problem. */
export function parseBody<T extends z.ZodType>(schema: T, value: unknown, path: string): z.infer<T> {
  const result = schema.safeParse(value);
  if (result.success) return result.data;
  const issue = result.error.issues[0]!;
  const where = issue.path.length > 0 ? ` at ${issue.path.join('.')}` : '';
  throw invalidParameter(path, `Invalid request body${where}: ${issue.message}`);
}
