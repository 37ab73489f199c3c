// Notices the window keeps in view while they hold: saving is failing, or the workspace file
// was unreadable and set aside. Drawn as banners under the conversation heading; they take no
// input. UI thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "views/frame.h"

namespace chat::views {

// The notices for the document host's state, most urgent first.
std::vector<std::string> window_notices(const std::optional<std::string>& save_error,
                                        const std::optional<std::filesystem::path>& set_aside);

void draw_notices(ViewFrame& frame, const std::vector<std::string>& notices);

}  // namespace chat::views
