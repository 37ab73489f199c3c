// PipeWire's GStreamer elements leak a copy of their buffer-pool configuration (inside the
// plug-in). Suppressing that needs whole allocation stacks, which only slow unwinding records.
extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgstpipewire.so\n";
}
