// Connects VS Code's Remote-SSH to a project running in development mode.
import { errorDisplayText, stripDevicePort, type Device, type Project } from '$lib/device';
import { invoke } from '$lib/ipc';
import { openUrl } from '$lib/openUrl';
import { toast } from 'svelte-sonner';

type HandOffDevice = Pick<Device, 'host' | 'management'>;

const SSH_WAIT_TIMEOUT_MS = 5000;
const SSH_WAIT_INTERVAL_MS = 200;

/** Adds the local public keys the project lacks; never fails, so a password login stays possible. */
async function provisionLocalKeys(device: HandOffDevice, project: Project): Promise<void> {
  try {
    const local = await invoke<string[]>('read_local_ssh_pubkeys');
    if (local.length === 0) return;
    const keys = await device.management.getProjectAuthorizedKeys(project.id);
    const grown = [...keys];
    for (const key of local.map((k) => k.trim())) {
      if (key !== '' && !grown.includes(key)) grown.push(key);
    }
    if (grown.length > keys.length) await device.management.setProjectAuthorizedKeys(project.id, grown);
  } catch (error) {
    console.warn('[qm4200:projects] VS Code key provisioning failed', project.id, error);
  }
}

export function vsCodeUrl(sshHost: string, port: number): string {
  const urlHost = sshHost.includes(':') ? `[${sshHost}]` : sshHost;
  return `vscode://vscode-remote/ssh-remote+dev@${urlHost}:${port}/workspace?windowId=_blank`;
}

/** A command that fails counts as a "no": its step then ends with its own toast, not a rejection. */
async function askOrNo(command: string, args: Record<string, unknown>): Promise<boolean> {
  try {
    return await invoke<boolean>(command, args);
  } catch (error) {
    console.warn(`[qm4200:projects] ${command} failed`, error);
    return false;
  }
}

/** Opens VS Code on `project` of `device`, the device whose list the project was read from. */
export async function openInVsCode(project: Project, device: HandOffDevice): Promise<void> {
  if (!(await askOrNo('is_program_installed', { program: 'code' }))) {
    toast.error('VS Code not found. Install VS Code and the Remote-SSH extension.');
    return;
  }
  let ports;
  try {
    ports = await device.management.getProjectPorts(project.id);
  } catch (error) {
    toast.error(errorDisplayText(error));
    return;
  }
  const ssh = ports.find((p) => p.container === 22 && p.proto === 'tcp');
  if (!ssh) {
    toast.error('SSH is not published (no host port maps to container 22). Add a mapping to container 22.');
    return;
  }
  await provisionLocalKeys(device, project);
  const host = stripDevicePort(device.host);
  const reachable = await askOrNo('wait_for_port', {
    host,
    port: ssh.host,
    timeoutMs: SSH_WAIT_TIMEOUT_MS,
    intervalMs: SSH_WAIT_INTERVAL_MS
  });
  if (!reachable) {
    toast.error('Dev container SSH did not become reachable. Try "Open in VS Code" again.');
    return;
  }
  try {
    await openUrl(vsCodeUrl(host, ssh.host));
  } catch (error) {
    toast.error(`Failed to open VS Code: ${errorDisplayText(error)}`);
  }
}
