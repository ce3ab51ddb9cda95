// Records of the device's management resources. Answers are checked against them: unknown fields are
// dropped and optional fields get their defaults.
import { z } from 'zod';

const voltageRange = z.object({ min: z.number().min(-24).max(24), max: z.number().min(-24).max(24) });
const typedCount = <T extends readonly [string, ...string[]]>(types: T) =>
  z.object({ type: z.enum(types), count: z.number().min(1) });

export const Capabilities = z.object({
  io: z.object({ count: z.number().min(1), input_voltage: voltageRange, output_voltage: voltageRange }),
  relays: z.object({
    count: z.number().min(0),
    max_current: z.number(),
    max_voltage: z.number(),
    on_resistance: z.number().min(0)
  }),
  usb_ports: z.array(typedCount(['3.0', '2.0'] as const)),
  ethernet: z.array(typedCount(['1000BASE-T', '100BASE-T', '10BASE-T'] as const)),
  communication: z.array(typedCount(['can', 'rs232', 'rs485', 'i2c', 'spi', 'uart'] as const)),
  power_supply: z.object({
    count: z.number().min(1),
    output_voltage: voltageRange,
    current: z.object({ max: z.number() })
  }),
  current_measurement: z.array(
    z.object({
      type: z.enum(['low_precision', 'high_precision']),
      source: z.string(),
      resolution: z.number().min(0)
    })
  ),
  hmi: z.object({
    display: z.object({
      type: z.string(),
      size: z.object({ width: z.number().min(1), height: z.number().min(1) })
    }),
    input: z.object({ count: z.number().min(0), type: z.string() }),
    speaker: z.object({ count: z.number().min(0), type: z.string() })
  })
});

export const DeviceInfo = z.object({
  model: z.string(),
  hostname: z.string(),
  serial_number: z.string(),
  firmware_version: z.string(),
  firmware_commit: z.string(),
  hardware_version: z.number().optional(),
  disk_used: z.number(),
  disk_total: z.number(),
  docker_used: z.number(),
  ram_used: z.number().optional(),
  ram_total: z.number().optional(),
  cpu_temperature: z.number().optional(),
  capabilities: Capabilities
});
export type DeviceInfo = z.infer<typeof DeviceInfo>;

const portNumber = z.number().int().min(1).max(65535);
export const PortMap = z.object({ host: portNumber, container: portNumber, proto: z.enum(['tcp', 'udp']) });
export type PortMap = z.infer<typeof PortMap>;

export const Project = z.object({
  name: z.string(),
  path: z.string(),
  id: z.string(),
  image: z.string(),
  is_default: z.boolean(),
  ports: z.array(PortMap).default([]),
  command: z.string().default(''),
  state: z.enum(['idle', 'running', 'error']),
  mode: z.enum(['normal', 'development']).optional()
});
export type Project = z.infer<typeof Project>;

export const ProjectChange = z.object({
  name: z.string().optional(),
  is_default: z.boolean().optional(),
  command: z.string().optional()
});
export type ProjectChange = z.infer<typeof ProjectChange>;

const SSH_KEY_PREFIXES = ['ssh-', 'ecdsa-sha2-', 'sk-ssh-', 'sk-ecdsa-'];
export const SshPublicKey = z
  .string()
  .trim()
  .refine((key) => SSH_KEY_PREFIXES.some((prefix) => key.startsWith(prefix)), {
    message: 'Not a recognized SSH public key'
  });

export const PasswordRequest = z.object({ password: z.string().min(1) });

export const LogLine = z.object({ stream: z.enum(['stdout', 'stderr']), line: z.string() });
export type LogLine = z.infer<typeof LogLine>;

export const CalibrationState = z.object({
  enabled: z.boolean(),
  loaded: z.boolean(),
  last_error: z.string().nullable().optional(),
  calibrated_at: z.string().nullable().optional()
});
export type CalibrationState = z.infer<typeof CalibrationState>;
export const CalibrationStateChange = z.object({ enabled: z.boolean() });

const finite = z.number().finite();
const CalibrationPoint = z.object({ set: finite, measured: finite, reading: finite.optional() });
const pointsWithErrors = { points: z.array(CalibrationPoint), max_error: finite, avg_error: finite };
const ChannelResult = z.object({ channel: z.number().int().min(0).max(31), ...pointsWithErrors });
const passFail = z.enum(['pass', 'fail']);

export const CalibrationDocument = z.object({
  schema_version: z.literal(1),
  tool_version: z.string(),
  device_id: z.string(),
  timestamp: z.string(),
  firmware_version: z.string(),
  dac: z.array(ChannelResult),
  adc_positive: z.array(ChannelResult),
  adc_negative: z.array(ChannelResult).optional(),
  dut_psu: z.object({
    voltage: z.object(pointsWithErrors),
    current: z.object({ load_ohms: finite.positive(), ...pointsWithErrors })
  }),
  relays: z.array(
    z.object({
      relay: z.number().int().min(0).max(7),
      status: passFail,
      test_voltage: finite,
      closed_current: finite,
      open_current: finite,
      calibration: ChannelResult.optional()
    })
  ),
  usb: z.array(
    z.object({
      port: z.number().int().min(0).max(1),
      status: passFail,
      voltage: finite,
      current_tests: z
        .array(
          z.object({
            load_ohms: finite.positive(),
            voltage_applied: finite,
            measured_current: finite,
            expected_current: finite,
            error_percent: finite
          })
        )
        .optional()
    })
  )
});
export type CalibrationDocument = z.infer<typeof CalibrationDocument>;

export const DeviceDatetime = z.object({ epoch_seconds: z.number() });

export const BundleInfo = z.object({
  bundle: z.string(),
  version: z.string(),
  compatible: z.string(),
  description: z.string()
});
export type BundleInfo = z.infer<typeof BundleInfo>;

export const InstallAnswer = z.object({ message: z.string(), bundle: z.string() });
export type InstallAnswer = z.infer<typeof InstallAnswer>;
export const RebootAnswer = z.object({ message: z.string() });
export type RebootAnswer = z.infer<typeof RebootAnswer>;

export const UpdateStatus = z.object({
  state: z.enum(['idle', 'installing', 'failed']),
  progress: z.number(),
  message: z.string(),
  error: z.string(),
  boot: z.enum(['confirmed', 'pending', 'unknown']).optional()
});
export type UpdateStatus = z.infer<typeof UpdateStatus>;

export const SessionState = z.object({
  active: z.boolean(),
  kind: z.enum(['remote', 'project']).optional(),
  label: z.string().optional(),
  project: z.string().optional(),
  since: z.number().optional()
});
export type SessionState = z.infer<typeof SessionState>;

export const SessionToken = z.object({ token: z.string() });
