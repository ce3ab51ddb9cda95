import { tv, type VariantProps } from '../tv';

export const badgeVariants = tv({
  base: 'inline-flex w-fit shrink-0 items-center justify-center gap-1 rounded-md border px-2 py-0.5 text-xs font-medium whitespace-nowrap',
  variants: {
    variant: {
      default: 'border-transparent bg-primary text-primary-foreground',
      secondary: 'border-transparent bg-secondary text-secondary-foreground',
      destructive: 'border-transparent bg-destructive text-white',
      success: 'border-transparent bg-green-600 text-white',
      outline: 'text-foreground'
    }
  },
  defaultVariants: { variant: 'default' }
});

export type BadgeVariant = VariantProps<typeof badgeVariants>['variant'];
