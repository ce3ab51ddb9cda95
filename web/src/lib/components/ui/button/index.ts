export { default as Button } from './Button.svelte';
export { buttonVariants, type ButtonSize, type ButtonVariant } from './variants';
