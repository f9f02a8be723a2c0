// A module in the place of the readers' that lacks their entry, as a damaged
// or foreign file would.

extern "C" __attribute__((visibility("default"))) int zorvik_mail_something_else() {
    return 1;
}
