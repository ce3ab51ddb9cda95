// The projects page's list of the selected device's projects; it outlives a visit to the page.
import type { z } from 'zod';
import type { Device, Project, ProjectChangeEvent } from '$lib/device';
import { deviceStore } from '$lib/stores/deviceStore.svelte';

export type ProjectEvent = z.infer<typeof ProjectChangeEvent>;

/** What the store needs of a device: its project calls and its event stream. */
export type ProjectDevice = Pick<Device, 'management' | 'events'>;

class ProjectStore {
  projects = $state.raw<Project[]>([]);
  loading = $state(false);
  error = $state<string | undefined>(undefined);
}

export const projectStore = new ProjectStore();

const LOG = '[qm4200:projects]';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Reads the selected device's projects into the store; the old list stays on failure. */
export async function refreshProjects(device: ProjectDevice | undefined = deviceStore.selected): Promise<void> {
  if (!device) return;
  projectStore.loading = true;
  try {
    const projects = await device.management.getProjects();
    projectStore.projects = projects;
    projectStore.error = undefined;
    console.info(`${LOG} refreshed`, projects.length, 'project(s)');
  } catch (error) {
    projectStore.error = messageOf(error);
    console.warn(`${LOG} refresh failed`, error);
  } finally {
    projectStore.loading = false;
  }
}

function replaceOrAppend(project: Project): void {
  const list = projectStore.projects;
  projectStore.projects = list.some((p) => p.id === project.id)
    ? list.map((p) => (p.id === project.id ? project : p))
    : [...list, project];
}

function patch(id: string, change: Partial<Project>): void {
  projectStore.projects = projectStore.projects.map((p) => (p.id === id ? { ...p, ...change } : p));
}

/** Applies one "management.project" event to the list. */
export function applyProjectEvent(device: ProjectDevice, event: ProjectEvent): void {
  const listed = projectStore.projects.some((p) => p.id === event.id);
  switch (event.change) {
    case 'renamed':
      patch(event.id, { name: event.name });
      return;
    case 'default_changed':
      patch(event.id, { is_default: event.is_default });
      return;
    case 'state_changed':
      break;
  }
  switch (event.state) {
    case 'removed':
      projectStore.projects = projectStore.projects.filter((p) => p.id !== event.id);
      return;
    case 'created':
      device.management.getProject(event.id).then(
        (project) => {
          replaceOrAppend(project);
          projectStore.error = undefined;
        },
        (error: unknown) => console.warn(`${LOG} getProject failed for`, event.id, error)
      );
      return;
    case 'started':
      if (!listed) return;
      patch(event.id, { state: 'running' });
      projectStore.error = undefined;
      device.management
        .getProject(event.id)
        .then(replaceOrAppend, (error: unknown) => console.warn(`${LOG} getProject(started) failed`, event.id, error));
      return;
    case 'stopped':
    case 'error':
      if (!listed) return;
      patch(event.id, { state: event.state === 'stopped' ? 'idle' : 'error' });
      projectStore.error = undefined;
      return;
  }
}

/** Follows the device's project events; resolves to the function that stops following them. The stream
 * stays open afterwards: other pages share it. */
export async function subscribeProjectEvents(device: ProjectDevice): Promise<() => void> {
  const removeEvents = device.events.on('management.project', (event) => {
    console.info(`${LOG} event`, event.data);
    if (event.data) applyProjectEvent(device, event.data);
  });
  // Changes made while the stream was down were never sent: the list is read again.
  const removeReconnect = device.events.onReconnect(() => void refreshProjects(device));
  const remove = () => {
    removeEvents();
    removeReconnect();
  };
  try {
    await device.events.connect();
    console.info(`${LOG} events connected`);
  } catch (error) {
    console.warn(`${LOG} events connect failed (old firmware?)`, error);
  }
  return remove;
}
