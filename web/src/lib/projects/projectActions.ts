// The row actions of the projects table, each on the device the row was read from. None refreshes the
// list: the device's events do.
import { toast } from 'svelte-sonner';
import { errorDisplayText, type Device, type Project, type ProjectChange } from '$lib/device';
import { openInVsCode } from './vsCodeHandOff';

type ActionDevice = Pick<Device, 'host' | 'management'>;

async function guarded(action: () => Promise<unknown>): Promise<boolean> {
  try {
    await action();
    return true;
  } catch (error) {
    toast.error(errorDisplayText(error));
    return false;
  }
}

export async function stopProject(project: Project, device: ActionDevice) {
  await guarded(() => device.management.stopProject(project.id));
}

export async function runNormal(project: Project, device: ActionDevice) {
  await guarded(() => device.management.runProject(project.id, 'normal'));
}

export async function setDefault(project: Project, isDefault: boolean, device: ActionDevice) {
  const change: ProjectChange = { is_default: isDefault };
  await guarded(() => device.management.updateProject(project.id, change));
}

/** Runs in development mode, then hands off to VS Code unless SSH cannot be reached by design. */
export async function runDevelopment(
  project: Project,
  device: ActionDevice,
  handOff: (project: Project, device: ActionDevice) => Promise<void> = openInVsCode
) {
  if (project.ports.length > 0 && !project.ports.some((p) => p.container === 22)) {
    toast.warning(
      'Development mode starts SSH but no port maps to container 22 — it will not be reachable. Add a port mapping to container 22.'
    );
    await guarded(() => device.management.runProject(project.id, 'development'));
    return;
  }
  if (await guarded(() => device.management.runProject(project.id, 'development'))) {
    await handOff(project, device);
  }
}
