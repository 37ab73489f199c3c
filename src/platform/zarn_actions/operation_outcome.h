// What became of an operation the host delivered: carried out, not for this handler (another
// handler may take it, and nothing is reported), or refused with an error text for the host to
// show. Values only; any thread.
#pragma once

#include <string>
#include <utility>

namespace zarn_actions {

struct OperationOutcome {
  enum class Kind { Handled, NotHandled, Failed };
  Kind kind = Kind::NotHandled;
  std::string error;  // Failed only

  static OperationOutcome handled() { return {Kind::Handled, {}}; }
  static OperationOutcome not_handled() { return {Kind::NotHandled, {}}; }
  static OperationOutcome failed(std::string error) { return {Kind::Failed, std::move(error)}; }
  bool operator==(const OperationOutcome&) const = default;
};

}  // namespace zarn_actions
