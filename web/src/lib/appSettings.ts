// Settings of this build that the pages show or hand to the system.

/** The maker's support address, offered to owners of early hardware revisions. */
export const SUPPORT_EMAIL = 'support@morvessa.invalid';

/** The maker's page on the licences of the software inside its products. */
export const LICENSES_URL = 'https://www.morvessa.invalid/licenses';
