#pragma once
// Short text literals for tables of test cases (the build forbids implicit const char * → QString).

#include <QString>

inline QString S(const char *text) { return QString::fromUtf8(text); }
