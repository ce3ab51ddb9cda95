/*
 * Provides a plugin named "report" whose only work is to remove this run's temporary font folder
 * when the process exits.
 */
#include "report_exit_plugin.hpp"

#include "temporary_font_folder.hpp"

namespace qm {
namespace {

class ReportExitPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "report"; }
  void on_exit(shell::PluginHost&) override { report::remove_temporary_font_folder(); }
};

}  // namespace

std::shared_ptr<shell::Plugin> report_exit_plugin() { return std::make_shared<ReportExitPlugin>(); }

}  // namespace qm
