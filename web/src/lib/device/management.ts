// "/v0/management": identity, calibration data, clock, projects, firmware update and reboot.
import { z } from 'zod';
import { deviceUrl } from './address';
import { followLogStream, type LogStreamCallbacks, type LogStreamHandle } from './logStream';
import {
  BundleInfo,
  CalibrationDocument,
  CalibrationState,
  CalibrationStateChange,
  DeviceDatetime,
  DeviceInfo,
  InstallAnswer,
  LogLine,
  PasswordRequest,
  PortMap,
  Project,
  ProjectChange,
  RebootAnswer,
  SshPublicKey,
  UpdateStatus
} from './managementSchemas';
import { type DeviceRequest, SLOW_TIMEOUT_MS, TRANSFER_TIMEOUT_MS } from './request';

export type ProjectTemplate = 'nodejs' | 'python';
export type RunMode = 'normal' | 'development';

const DEFAULT_LOG_TAIL = 1000;
const projectPath = (id: string) => `/management/projects/${encodeURIComponent(id)}`;

export class ManagementClient {
  constructor(
    private readonly request: DeviceRequest,
    private readonly host: string
  ) {}

  info(): Promise<DeviceInfo> {
    return this.request('/management/info', { schema: DeviceInfo });
  }

  get_calibration(): Promise<CalibrationDocument> {
    return this.request('/management/calibration', { schema: CalibrationDocument });
  }

  /** A whole run's document is some 400 KB: a slow device and link need longer than a second for it. */
  set_calibration(document: CalibrationDocument): Promise<CalibrationDocument> {
    return this.request('/management/calibration', {
      method: 'PUT',
      body: document,
      bodySchema: CalibrationDocument,
      schema: CalibrationDocument,
      timeout: SLOW_TIMEOUT_MS
    });
  }

  get_calibration_state(): Promise<CalibrationState> {
    return this.request('/management/calibration/state', { schema: CalibrationState });
  }

  set_calibration_enabled(enabled: boolean): Promise<CalibrationState> {
    return this.request('/management/calibration/state', {
      method: 'PATCH',
      body: { enabled },
      bodySchema: CalibrationStateChange,
      schema: CalibrationState
    });
  }

  enable_calibration(): Promise<CalibrationState> {
    return this.set_calibration_enabled(true);
  }

  disable_calibration(): Promise<CalibrationState> {
    return this.set_calibration_enabled(false);
  }

  async datetime(): Promise<Date> {
    const answer = await this.request('/management/datetime', { schema: DeviceDatetime });
    return new Date(answer.epoch_seconds * 1000);
  }

  /** Sends the whole seconds of `time`. */
  async setDatetime(time: Date): Promise<void> {
    await this.request('/management/datetime', {
      method: 'POST',
      body: { epoch_seconds: Math.floor(time.getTime() / 1000) },
      ignoreAnswer: true
    });
  }

  getProjects(): Promise<Project[]> {
    return this.request('/management/projects', { schema: z.array(Project) });
  }

  listImages(): Promise<string[]> {
    return this.request('/management/images', { schema: z.array(z.string()) });
  }

  getProject(id: string): Promise<Project> {
    return this.request(projectPath(id), { schema: Project });
  }

  createProject(project: { name: string; template: ProjectTemplate }): Promise<Project> {
    return this.request('/management/projects', {
      method: 'POST',
      body: project,
      schema: Project,
      timeout: SLOW_TIMEOUT_MS
    });
  }

  importProject(file: Blob | ArrayBuffer | Uint8Array, name: string): Promise<Project> {
    return this.request('/management/projects/import', {
      method: 'POST',
      body: file,
      headers: { 'Content-Type': 'application/x-tar', 'X-Project-Name': encodeURIComponent(name) },
      schema: Project,
      timeout: TRANSFER_TIMEOUT_MS
    });
  }

  updateProject(id: string, change: ProjectChange): Promise<Project> {
    return this.request(projectPath(id), {
      method: 'PATCH',
      body: change,
      bodySchema: ProjectChange,
      schema: Project
    });
  }

  runProject(id: string, mode: RunMode = 'normal'): Promise<unknown> {
    return this.request(`${projectPath(id)}/run`, {
      method: 'POST',
      body: { mode },
      timeout: SLOW_TIMEOUT_MS
    });
  }

  stopProject(id: string): Promise<unknown> {
    return this.request(`${projectPath(id)}/stop`, { method: 'POST', timeout: SLOW_TIMEOUT_MS });
  }

  getProjectPorts(id: string): Promise<PortMap[]> {
    return this.request(`${projectPath(id)}/ports`, { schema: z.array(PortMap) });
  }

  setProjectPorts(id: string, mappings: PortMap[]): Promise<PortMap[]> {
    return this.request(`${projectPath(id)}/ports`, {
      method: 'PUT',
      body: mappings,
      bodySchema: z.array(PortMap),
      schema: z.array(PortMap),
      timeout: SLOW_TIMEOUT_MS
    });
  }

  addProjectPort(id: string, mapping: PortMap): Promise<PortMap[]> {
    return this.request(`${projectPath(id)}/ports`, {
      method: 'POST',
      body: mapping,
      bodySchema: PortMap,
      schema: z.array(PortMap),
      timeout: SLOW_TIMEOUT_MS
    });
  }

  async deleteProjectPort(id: string, hostPort: number): Promise<void> {
    await this.request(`${projectPath(id)}/ports/${hostPort}`, {
      method: 'DELETE',
      ignoreAnswer: true,
      timeout: SLOW_TIMEOUT_MS
    });
  }

  async setProjectPassword(id: string, password: string): Promise<void> {
    await this.request(`${projectPath(id)}/password`, {
      method: 'POST',
      body: { password },
      bodySchema: PasswordRequest,
      ignoreAnswer: true,
      timeout: SLOW_TIMEOUT_MS
    });
  }

  getProjectAuthorizedKeys(id: string): Promise<string[]> {
    return this.request(`${projectPath(id)}/authorized_keys`, { schema: z.array(z.string()) });
  }

  setProjectAuthorizedKeys(id: string, keys: string[]): Promise<string[]> {
    return this.request(`${projectPath(id)}/authorized_keys`, {
      method: 'PUT',
      body: keys,
      bodySchema: z.array(SshPublicKey),
      schema: z.array(z.string()),
      timeout: SLOW_TIMEOUT_MS
    });
  }

  deleteProject(id: string): Promise<unknown> {
    return this.request(projectPath(id), { method: 'DELETE', timeout: SLOW_TIMEOUT_MS });
  }

  getProjectLogs(id: string, options: { tail?: number } = {}): Promise<LogLine[]> {
    const tail = options.tail ?? DEFAULT_LOG_TAIL;
    return this.request(`${projectPath(id)}/logs?tail=${tail}`, { schema: z.array(LogLine) });
  }

  streamProjectLogs(id: string, callbacks: LogStreamCallbacks, options: { tail?: number } = {}): LogStreamHandle {
    const tail = options.tail ?? DEFAULT_LOG_TAIL;
    const url = deviceUrl(this.host, `/v0${projectPath(id)}/logs/stream?tail=${tail}`);
    return followLogStream(url, callbacks);
  }

  /** The file name goes into X-Bundle-Filename unchanged. */
  upload_bundle(bytes: Blob | ArrayBuffer | Uint8Array, filename = 'bundle.raucb'): Promise<BundleInfo> {
    return this.request('/management/update/upload', {
      method: 'POST',
      body: bytes,
      headers: { 'Content-Type': 'application/octet-stream', 'X-Bundle-Filename': filename },
      schema: BundleInfo,
      timeout: TRANSFER_TIMEOUT_MS
    });
  }

  bundle_info(): Promise<BundleInfo> {
    return this.request('/management/update/bundle-info', { schema: BundleInfo });
  }

  install_update(): Promise<InstallAnswer> {
    return this.request('/management/update/install', { method: 'POST', schema: InstallAnswer });
  }

  /** `timeout` replaces the one-second limit, for callers that wait on a busy device. */
  update_status(options: { timeout?: number } = {}): Promise<UpdateStatus> {
    return this.request('/management/update/status', { schema: UpdateStatus, timeout: options.timeout });
  }

  reboot(): Promise<RebootAnswer> {
    return this.request('/management/reboot', { method: 'POST', schema: RebootAnswer });
  }
}
