// pelqctl extract: the share links found in the text on standard input.
#include "command.h"
#include "output.h"

#include "data/subscription/subscription_link_extractor.h"

namespace pelqctl {

int runExtract(const QStringList &arguments)
{
    if (!arguments.isEmpty())
        return usageError("extract");
    const QString text = QString::fromUtf8(readStandardInput());
    pelq::Json links = pelq::Json::array();
    for (const QString &link : pelq::SubscriptionLinkExtractor::extractUris(text))
        links.push_back(pelq::toStd(link));
    printJson(links);
    return kExitOk;
}

}  // namespace pelqctl
