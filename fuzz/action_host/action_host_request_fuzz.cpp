// Arbitrary bytes as one action-host request line, as the local socket receives them: whatever
// decodes must encode again and decode to the same request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/zarn_ui/action_host/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = zarn_ui::action_host::decode_request(line);
  if (!request) return 0;
  auto again = zarn_ui::action_host::decode_request(zarn_ui::action_host::encode_request(*request));
  if (!again || !(*again == *request)) std::abort();
  return 0;
}
