// A library that a test module of the readers needs and that is not where the
// loader looks for libraries.

extern "C" __attribute__((visibility("default"))) int zorvik_mail_absent_library_function() {
    return 1;
}
