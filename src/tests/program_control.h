// The control channel of a program started with HeadlessProgram: the fake platform's verbs, over
// one WebSocket opened on first use.
#pragma once

#include <memory>
#include <string>

#include "platform/tests/ws_client.h"
#include "src/tests/headless_program.h"

namespace wendro::testing {

class ProgramControl {
 public:
  using Json = nlohmann::ordered_json;

  explicit ProgramControl(const HeadlessProgram& program) : program_(program) {}

  // Runs a control verb: its result, or the whole answer when it failed.
  Json call(const std::string& verb, Json args = Json::object()) {
    if (!socket_) {
      socket_ = std::make_unique<WsClient>();
      if (!socket_->connect(program_.port(), program_.control_path(), ""))
        return {{"error", "control channel refused"}};
    }
    socket_->send({{"id", ++id_}, {"verb", verb}, {"args", std::move(args)}});
    auto m = socket_->read_json();
    if (!m) return {{"error", "no answer"}};
    return m->contains("result") ? (*m)["result"] : *m;
  }

  void close() { socket_.reset(); }

 private:
  const HeadlessProgram& program_;
  std::unique_ptr<WsClient> socket_;
  int id_ = 0;
};

}  // namespace wendro::testing
