import { Accordion as AccordionPrimitive } from 'bits-ui';

export const Accordion = AccordionPrimitive.Root;
export { default as AccordionContent } from './AccordionContent.svelte';
export { default as AccordionItem } from './AccordionItem.svelte';
export { default as AccordionTrigger } from './AccordionTrigger.svelte';
