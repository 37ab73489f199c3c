/*
 * Runs one action against an application target. invoke_action finds the resource by address and
 * then the action by id, turning a miss into the kNoSuchResource or kNoSuchAction text, and passes
 * the spec to invoke_spec. invoke_spec encodes the payload with the arguments; if the target lists
 * the encoded type among its operation types, the payload is performed as an operation, otherwise
 * it is dispatched. Every outcome becomes either ok or an error text.
 */
#include "platform/zarn_ui/action_host/invoke.h"

#include <algorithm>
#include <string>

namespace zarn_ui::action_host {
namespace {

using zarn_actions::OperationOutcome;
using zarn_actions::OperationType;

// Wording for the error at the delivery-type check, so it reads "must be delivered as an Effect
// operation"; None falls through to "a plain".
std::string_view type_name(OperationType type) {
  switch (type) {
    case OperationType::Effect:
      return "an Effect";
    case OperationType::View:
      return "a View";
    case OperationType::None:
      break;
  }
  return "a plain";
}

}  // namespace

zarn::Result<void> invoke_spec(ActionHostTarget& target, const zarn_actions::ActionSpec& spec,
                               const zarn_actions::ActionArgs& args) {
  auto encoded = spec.encode(args);
  if (!encoded) return std::move(encoded).take_error();
  const auto kinds = target.operation_types();
  // Only a type name that the target reports in operation_types takes the operation route; any
  // other payload is dispatched as it is, with no check on its type.
  const bool operation = std::find(kinds.begin(), kinds.end(), encoded->type_name) != kinds.end();
  if (!operation) return target.dispatch(*encoded);

  // The payload's demand wins over the declaration, and View is used when neither names a type.
  // For example, a spec declaring Effect with a payload that demands nothing is delivered as
  // Effect.
  const OperationType type =
      encoded->required_operation_type.value_or(spec.operation_type.value_or(OperationType::View));
  // A payload marked for one delivery type is never delivered as another.
  if (encoded->required_operation_type && spec.operation_type &&
      *spec.operation_type != *encoded->required_operation_type) {
    return zarn::make_error("the action \"" + spec.id + "\" must be delivered as " +
                            std::string(type_name(*encoded->required_operation_type)) +
                            " operation");
  }
  const OperationOutcome outcome = target.perform_operation(type, *encoded);
  switch (outcome.kind) {
    case OperationOutcome::Kind::Handled:
      return zarn::ok();
    case OperationOutcome::Kind::NotHandled:
      // Here NotHandled is an error, unlike handle_request's Operation request, which answers it
      // as a success.
      return zarn::make_error(std::string(kNotHandled));
    case OperationOutcome::Kind::Failed:
      break;
  }
  return zarn::make_error(outcome.error);
}

zarn::Result<void> invoke_action(ActionHostTarget& target, std::string_view address,
                                 std::string_view action_id, const zarn_actions::ActionArgs& args) {
  const auto resource = target.resource(address);
  if (!resource) return zarn::make_error(std::string(kNoSuchResource));
  const auto* spec = resource->find_action(action_id);
  if (spec == nullptr) return zarn::make_error(std::string(kNoSuchAction));
  return invoke_spec(target, *spec, args);
}

}  // namespace zarn_ui::action_host
