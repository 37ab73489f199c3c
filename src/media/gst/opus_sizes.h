// Remembers libopus's coder sizes per channel count, which it otherwise recomputes (at a cost on
// virtual machines) for every packet of a call. See opus_sizes.cpp.
#pragma once

namespace chat::media::gst {

// Whether the dynamic linker binds opus_decoder_get_size to this program's remembering copy.
bool opus_sizes_remembered();

}  // namespace chat::media::gst
