export { default as Badge } from './Badge.svelte';
export { badgeVariants, type BadgeVariant } from './variants';
