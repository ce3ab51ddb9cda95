#pragma once
// A handle on one SCPI subsystem of the meter: the shared transport and the subsystem's command prefix.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "bk2831e/parsing.hpp"
#include "bk2831e/transport.hpp"

namespace bk2831e {

class ScpiSubsystem {
 public:
  ScpiSubsystem(std::shared_ptr<ScpiTransport> transport, std::string prefix);

  const std::string& prefix() const { return prefix_; }

  // prefix + header as a query; the trimmed reply.
  std::string query(std::string_view header);
  // prefix + header as a setting, then the settle pause.
  void send(std::string_view header, std::chrono::milliseconds settle_pause);

  // prefix + ":NPLC <value>"
  void set_nplc(const RangeValue& value);
  // prefix + ":RANG:AUTO ON|OFF"
  void set_auto_range(bool enabled);
  // prefix + ":RANG <number>", with the longer settle pause of a range change
  void set_range(double range);
  // ":DISP:ENAB ON|OFF" (the display handle has no prefix of its own)
  void set_display_enabled(bool enabled);

 private:
  std::shared_ptr<ScpiTransport> transport_;
  std::string prefix_;
};

}  // namespace bk2831e
