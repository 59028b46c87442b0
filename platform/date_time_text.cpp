#include "platform/date_time_text.h"

#include <QLocale>

namespace {

struct LocalFormats {
    QLocale locale = QLocale::system();
    QString dateFormat;
    QString timeFormat;
    LocalFormats()
    {
        dateFormat = locale.dateFormat(QLocale::ShortFormat);
        // The long time format without its time-zone part.
        timeFormat = locale.timeFormat(QLocale::LongFormat);
        timeFormat.remove(QLatin1Char('t'));
        timeFormat = timeFormat.trimmed();
    }
};

} // namespace

QByteArray LocalDateTimeText(const QDateTime& dateTime)
{
    // The system locale is read once per thread: a report writes one text
    // per message.
    thread_local const LocalFormats formats;
    // Many texts of one run fall on the same day.
    thread_local QDate lastDate;
    thread_local QByteArray lastDateText;
    const QDate date = dateTime.date();
    if (date != lastDate || lastDateText.isEmpty()) {
        lastDate = date;
        lastDateText = formats.locale.toString(date, formats.dateFormat).toLocal8Bit() + ' ';
    }
    return lastDateText + formats.locale.toString(dateTime.time(), formats.timeFormat).toLocal8Bit();
}
