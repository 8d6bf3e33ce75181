#pragma once

#include <QString>

namespace kestrow::audit {

// How an audit record's raw request name and approval word are shown: a title, a symbol and a
// colour token for the request; a text and a badge colour token for the approval. A value no
// table lists still shows, with the defaults.
QString commandTitle(const QString& command);
QString commandSymbol(const QString& command);
QString commandColor(const QString& command);
QString approvalText(const QString& approvedBy);
QString approvalColor(const QString& approvedBy);

} // namespace kestrow::audit
