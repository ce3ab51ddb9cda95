// Shared classes of the project dialogs' fields.
export const fieldClass =
  'h-9 w-full rounded-md border bg-transparent px-3 text-sm shadow-xs outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50';
