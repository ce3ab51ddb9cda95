import { createTV } from 'tailwind-variants/lite';
import { twMerge } from 'tailwind-merge';

export type { VariantProps } from 'tailwind-variants/lite';

/**
 * Component variants whose class lists are merged by the same merger as `cn`, so the page carries one
 * Tailwind merger (the full tailwind-variants entry brings a second engine of its own, with its tables).
 */
export const tv = createTV({ twMerge });
