// A shared library that exports neither generation's entry points.
extern "C" int qn_not_a_plugin_answer() {
    return 42;
}
