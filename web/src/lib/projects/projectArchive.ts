// The archives a project is imported from: a tar file, as it is or gzip-compressed. The web view's file
// chooser filters by media type only, so the types stand beside the file name endings.
export const ARCHIVE_ENDINGS = ['.tar.gz', '.tgz', '.tar'] as const;
export const ARCHIVE_MEDIA_TYPES = ['application/x-compressed-tar', 'application/x-tar'] as const;
export const ARCHIVE_ACCEPT = [...ARCHIVE_ENDINGS, ...ARCHIVE_MEDIA_TYPES].join(',');
