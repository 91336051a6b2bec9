#include "doclayer/src/bin/varno_docsvc/server.hpp"

int main() { return varno::docsvc::run_service(); }
