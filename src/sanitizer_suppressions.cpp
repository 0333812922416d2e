// Built into the sanitizer build of qx only: what LeakSanitizer must not call a leak of ours.
//
// glibc's setlocale keeps the search path it builds from LOCPATH and drops the pointer to it, so every program that
// reads the locale with LOCPATH set "leaks" those bytes once. The terminal reads the locale's character set that
// way, and the tests set LOCPATH to reach a locale of their own.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
