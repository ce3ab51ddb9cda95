// What device selection and health needs of an opened device. The device client's `Device` has this shape;
// tests give small fakes of it.

/** A device as announced on the network, as the native side lists it. */
export interface DiscoveredDevice {
  ips: string[];
  hostname: string;
  port: number;
}

/** The control-session state of a device: who controls it, if anyone. */
export interface SessionState {
  active: boolean;
  kind?: 'remote' | 'project';
  label?: string;
  project?: string;
  since?: number;
}

export interface PolledDeviceInfo {
  model: string;
  hostname: string;
  serial_number: string;
  firmware_version: string;
}

export interface PolledDevice {
  host: string;
  info: PolledDeviceInfo;
  management: { info(): Promise<unknown> };
  session: { state(): Promise<SessionState> };
  events: {
    on(type: string, listener: (event: { data?: unknown }) => void): () => void;
    onReconnect(listener: () => void): () => void;
    connect(options?: { timeout?: number }): Promise<void>;
    close(): void;
  };
}
