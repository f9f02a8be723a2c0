#include "shell/mail_label.h"

namespace shell {

bool is_mail_label(const QString& label) {
    if (label == QLatin1String("mail")) return true;
    if (!label.startsWith(QLatin1String("mail-"))) return false;
    qsizetype position = 5;
    if (position < label.size() && label.at(position) == QLatin1Char('+')) ++position;
    if (position == label.size()) return false;
    quint64 value = 0;
    for (; position < label.size(); ++position) {
        const char16_t c = label.at(position).unicode();
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
        if (value > 4294967295ULL) return false;
    }
    return true;
}

bool keep_state_of(const QString& label) {
    return label == QLatin1String("mail");
}

}  // namespace shell
