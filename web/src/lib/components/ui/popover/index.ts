import { Popover as PopoverPrimitive } from 'bits-ui';

export const Popover = PopoverPrimitive.Root;
export const PopoverTrigger = PopoverPrimitive.Trigger;
export { default as PopoverContent } from './PopoverContent.svelte';
