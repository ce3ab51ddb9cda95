// The projects page's list of the followed device's projects; it outlives a visit to the page. The list
// keeps the device it was read from: the rows' actions go there, and an answer or event of any other
// device never lands in it.
import type { z } from 'zod';
import type { Device, Project, ProjectChangeEvent } from '$lib/device';
import { identityOf, sameDevice } from '$lib/deviceRules/deviceIdentity';
import { deviceStore } from '$lib/stores/deviceStore.svelte';

export type ProjectEvent = z.infer<typeof ProjectChangeEvent>;

/** What the store needs of a device: who it is, its project calls and its event stream. */
export type ProjectDevice = Pick<Device, 'host' | 'info' | 'management' | 'events'>;

class ProjectStore {
  projects = $state.raw<Project[]>([]);
  loading = $state(false);
  error = $state<string | undefined>(undefined);
  /** The device `projects` was read from (absent before the first read). */
  device = $state.raw<ProjectDevice | undefined>(undefined);

  /** The list shown is the followed device's: its rows may act. */
  get current(): boolean {
    return this.device !== undefined && deviceStore.isFollowing(identityOf(this.device));
  }
}

export const projectStore = new ProjectStore();

const LOG = '[qm4200:projects]';

// The newest read of the list; an older one that ends later is stale, whatever device it asked.
let newestRead = 0;
// Ids of the projects created since the list was read, in the order the device announced them: the
// device lists projects in the order they were created, so late answers are put back in that order.
let createdOrder: string[] = [];

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const followed = (device: ProjectDevice) => deviceStore.isFollowing(identityOf(device));

/** The list shown was read from `device`, which is still the one followed. */
function listedFrom(device: ProjectDevice): boolean {
  return projectStore.device !== undefined && sameDevice(projectStore.device, device) && followed(device);
}

/** Reads the followed device's projects into the store; the old list stays on failure. An answer that
 * arrives after a newer read began, or once another device is followed, is dropped. */
export async function refreshProjects(device: ProjectDevice | undefined = deviceStore.followed): Promise<void> {
  if (!device) return;
  const read = ++newestRead;
  const stale = () => read !== newestRead || !followed(device);
  projectStore.loading = true;
  try {
    const projects = await device.management.getProjects();
    if (stale()) return void console.info(`${LOG} dropped a list read from`, device.host);
    projectStore.projects = projects;
    projectStore.device = device;
    projectStore.error = undefined;
    createdOrder = [];
    console.info(`${LOG} refreshed`, projects.length, 'project(s)');
  } catch (error) {
    if (stale()) return void console.info(`${LOG} dropped a failed read from`, device.host, error);
    projectStore.error = messageOf(error);
    console.warn(`${LOG} refresh failed`, error);
  } finally {
    if (read === newestRead) projectStore.loading = false;
  }
}

/** Where a project not yet listed goes: before the first listed one the device created after it. */
function insertionIndex(list: Project[], id: string): number {
  const rank = createdOrder.indexOf(id);
  if (rank < 0) return list.length;
  const later = list.findIndex((p) => createdOrder.indexOf(p.id) > rank);
  return later < 0 ? list.length : later;
}

/** Puts a record read from `device` into the list: in place of the listed one, or where the device
 * lists it. A record of a device whose list is not shown starts that device's list. */
function place(device: ProjectDevice, project: Project): void {
  if (!followed(device)) return;
  if (!listedFrom(device)) {
    projectStore.projects = [project];
    projectStore.device = device;
  } else {
    const list = projectStore.projects;
    if (list.some((p) => p.id === project.id)) {
      projectStore.projects = list.map((p) => (p.id === project.id ? project : p));
    } else {
      const at = insertionIndex(list, project.id);
      projectStore.projects = [...list.slice(0, at), project, ...list.slice(at)];
    }
  }
  projectStore.error = undefined;
}

/** A project the user just created on `device`, as the device's answer gave it. */
export function addCreatedProject(device: ProjectDevice, project: Project): void {
  place(device, project);
}

function patch(id: string, change: Partial<Project>): void {
  projectStore.projects = projectStore.projects.map((p) => (p.id === id ? { ...p, ...change } : p));
}

/** Applies one "management.project" event of `device` to the list, when the list is that device's. */
export function applyProjectEvent(device: ProjectDevice, event: ProjectEvent): void {
  if (event.change === 'state_changed' && event.state === 'created') {
    if (!createdOrder.includes(event.id)) createdOrder.push(event.id);
    device.management.getProject(event.id).then(
      (project) => place(device, project),
      (error: unknown) => {
        console.warn(`${LOG} getProject failed for`, event.id, error);
        // The project exists on the device; the list is read again so that it appears.
        if (followed(device)) void refreshProjects(device);
      }
    );
    return;
  }
  if (!listedFrom(device)) return;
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
      createdOrder = createdOrder.filter((id) => id !== event.id);
      return;
    case 'started':
      if (!listed) return;
      patch(event.id, { state: 'running' });
      projectStore.error = undefined;
      device.management.getProject(event.id).then(
        (project) => {
          if (listedFrom(device) && projectStore.projects.some((p) => p.id === project.id)) place(device, project);
        },
        (error: unknown) => console.warn(`${LOG} getProject(started) failed`, event.id, error)
      );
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
  const removeReconnect = device.events.onReconnect(() => {
    if (followed(device)) void refreshProjects(device);
  });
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
