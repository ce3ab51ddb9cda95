import { Tooltip as TooltipPrimitive } from 'bits-ui';

export const Tooltip = TooltipPrimitive.Root;
export const TooltipTrigger = TooltipPrimitive.Trigger;
export const TooltipProvider = TooltipPrimitive.Provider;
export { default as TooltipContent } from './TooltipContent.svelte';
