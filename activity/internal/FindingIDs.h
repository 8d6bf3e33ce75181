#pragma once

#include "activity/AgentCommandFindingType.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <string_view>

namespace kestrow::findingIDs {

// A finding's id (AgentCommandFinding::makeID's form) from its parts already written out: the
// grant's text (or "no-grant"), the evidence's texts comma-joined, the rounded seconds'. The
// detector writes each grant's and command's texts once for all of their findings.
QString composed(AgentCommandFindingType type, QStringView grant, QStringView evidence, std::string_view seconds);

// The seconds makeID writes of a date (since 1970, rounded half away from zero), at `out`, which
// has room for 24 characters; where they end.
char* writeRoundedSeconds(char* out, const QDateTime& date);

} // namespace kestrow::findingIDs
