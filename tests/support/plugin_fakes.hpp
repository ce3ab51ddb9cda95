#pragma once
// What a plug-in sees of the program in the shell's plug-in tests: the page that calls (any channel it
// names is one that records) and a host with real state, scope and resource tables.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugins.hpp"
#include "support/recording_channel.hpp"

namespace qm::test {

class FakeCaller : public shell::Caller {
 public:
  const std::string& window_label() const override { return label_; }
  const std::string& url() const override { return url_; }
  std::shared_ptr<shell::Channel> channel(std::uint64_t) override { return channel_; }
  std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();

 private:
  std::string label_ = "main";
  std::string url_ = "app://localhost/projects";
};

class FakePluginHost : public shell::PluginHost {
 public:
  void emit(const std::string& event, const shell::json&) override { emitted.push_back(event); }
  shell::StateStore& states() override { return states_; }
  const shell::Context& context() const override { return context_; }
  shell::FsScope& fs_scope() override { return fs_scope_; }
  shell::ResourceTable& resources() override { return resources_; }
  [[noreturn]] void exit(int) override { std::abort(); }
  [[noreturn]] void restart() override { std::abort(); }

  shell::Context context_;
  shell::StateStore states_;
  shell::FsScope fs_scope_;
  shell::ResourceTable resources_;
  std::vector<std::string> emitted;  // the events' names
};

// A window for hooks that only look at its label.
class FakeWindow : public shell::Window {
 public:
  const std::string& label() const override { return label_; }
  shell::Size size() const override { return {800, 600}; }
  shell::Point position() const override { return {}; }
  shell::Point position_before_maximize() const override { return {}; }
  bool maximized() const override { return false; }
  bool visible() const override { return true; }
  bool decorated() const override { return true; }
  bool fullscreen() const override { return false; }
  void set_decorated(bool) override {}
  void set_position(shell::Point) override {}
  void set_size(shell::Size) override {}
  void maximize() override {}
  void set_fullscreen(bool) override {}
  void show_and_focus() override {}
  std::vector<shell::Rect> monitors() const override { return {}; }

 private:
  std::string label_ = "main";
};

}  // namespace qm::test
