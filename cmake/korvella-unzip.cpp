// The shared library is the engine's static libraries taken whole; this unit only gives the
// library a source of its own.
