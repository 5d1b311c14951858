/* The floor of loading a shared library: one exported function. */
__attribute__((visibility("default"))) int minimal_library_answer(void) { return 42; }
