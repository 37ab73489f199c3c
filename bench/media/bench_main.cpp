// media_bench's entry point: Google Benchmark, or, started with --audio-peers=N by the audio call
// benchmark, the peers' side of that call in a process of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

namespace chat::media {
int run_audio_peers(int count);
}

int main(int argc, char** argv) {
  constexpr std::string_view kPeers = "--audio-peers=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kPeers.size()) == kPeers) {
      return chat::media::run_audio_peers(std::atoi(argv[i] + kPeers.size()));
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
