// Licences of the libraries the device software is built with, in the order the about page lists them.
import boost from './boost.txt?raw';
import cppHttplib from './cpp-httplib.txt?raw';
import cpptrace from './cpptrace.txt?raw';
import fmt from './fmt.txt?raw';
import glaze from './glaze.txt?raw';
import lvgl from './lvgl.txt?raw';
import magicEnum from './magic_enum.txt?raw';
import spdlog from './spdlog.txt?raw';
import zstandard from './zstandard.txt?raw';

export interface LicenseItem {
  name: string;
  text: string;
}

export const licenses: LicenseItem[] = [
  { name: 'fmt', text: fmt },
  { name: 'spdlog', text: spdlog },
  { name: 'glaze', text: glaze },
  { name: 'magic_enum', text: magicEnum },
  { name: 'Boost', text: boost },
  { name: 'cpptrace', text: cpptrace },
  { name: 'cpp-httplib', text: cppHttplib },
  { name: 'lvgl', text: lvgl },
  { name: 'Zstandard', text: zstandard }
];
