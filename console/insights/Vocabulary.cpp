// The tables live in the header (they are constexpr); this file gives moc a home for the enums'
// meta-object, which is what QML and qDebug read their names from.
#include "insights/Vocabulary.h"
