// pelqctl parse [--header 'Name: value']...: a subscription body on standard input, read as
// the client reads a fetched one.
#include "command.h"
#include "output.h"
#include "subscription_json.h"

#include "data/subscription/remnawave_subscription_parser.h"

namespace pelqctl {

int runParse(const QStringList &arguments)
{
    // Names in lower case, repeated names joined with ",", as the client builds the map.
    pelq::HeaderMap headers;
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        if (arguments[i] != QStringLiteral("--header") || i + 1 >= arguments.size())
            return usageError("parse");
        const QString &header = arguments[i + 1];
        const qsizetype colon = header.indexOf(u':');
        if (colon <= 0)
            return usageError("parse");
        const QString name = header.first(colon).trimmed().toLower();
        const QString value = header.sliced(colon + 1).trimmed();
        auto existing = headers.find(name);
        if (existing == headers.end())
            headers.insert(name, value);
        else
            *existing += u',' + value;
    }

    const QString body = QString::fromUtf8(readStandardInput());
    const pelq::SubscriptionParseResult result = pelq::RemnawaveSubscriptionParser().parse(body, headers);
    printJson(subscriptionJson(result.servers, result.info));
    return kExitOk;
}

}  // namespace pelqctl
