/*
 * Builds the file filters for opening media from one long translated text of "shown
 * text|patterns|" pairs, then turns that text into Qt name filters. Each table entry is translated
 * on its own and the parts are joined in order. ToQtNameFilters pairs the fields, and
 * OpenNameFilters chains the two steps.
 */
#include "app/open_filters.h"

#include <QCoreApplication>

namespace {

// Joined in this order; entries 2 and 3 together form one entry whose pattern list runs on
// from the one into the other.
const char* const kFilterTexts[] = {
    QT_TRANSLATE_NOOP("TForm1", "所有文件格式 (*.*)|*.*|"),
    QT_TRANSLATE_NOOP(
        "TForm1",
        "支持的视频/"
        "音频文件格式|*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*."
        "DAT;*."
        "OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.SWF;"),
    "*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;*.DV;"
    "*.m4v;*.3g2;*.mkv;*.dv;*.yuv;*.h261;*.h264;*.mjpeg;*.dif;*.m4v;*.3gpp;*.3gp2;*.qt|",
    QT_TRANSLATE_NOOP("TForm1",
                      "支持的视频文件格式|*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*."
                      "MP4;*.MPG;*.MPEG;*."
                      "DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.SWF;*.WV;*.TTA;*.AC3;*."
                      "DTS;*.DV;*.m4v;*."
                      "3g2;*.mkv;*.dv;*.yuv;*.h261;*.h264;*.mjpeg;*.dif;*.m4v;*.3gpp;*.3gp2;*.qt|"),
    QT_TRANSLATE_NOOP("TForm1",
                      "支持的音频文件格式|*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*."
                      "MP2;*.MPA;*.MPC;*."
                      "APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3|"),
    QT_TRANSLATE_NOOP("TForm1", "AVI文件 (*.avi)|*.avi|"),
    QT_TRANSLATE_NOOP("TForm1", "Real视频文件格式 (*.rm;*.rmvb)|*.rm;*.rmvb|"),
    QT_TRANSLATE_NOOP("TForm1", "MP4视频格式 (*.mp4;*.m4v)|*.mp4;*.m4v|"),
    QT_TRANSLATE_NOOP("TForm1", "MPEG视频格式 (*.mpg;*.mpeg)|*.mpg;*.mpeg|"),
    QT_TRANSLATE_NOOP("TForm1", "DVD视频格式 (*.vob)|*.vob|"),
    QT_TRANSLATE_NOOP("TForm1", "VCD/SVCD视频格式 (*.dat;*.mpg)|*.dat;*.mpg|"),
    QT_TRANSLATE_NOOP("TForm1", "ASF微软视频格式 (*.asf)|*.asf|"),
    QT_TRANSLATE_NOOP("TForm1", "WMV微软视频格式 (*.wmv)|*.wmv|"),
    QT_TRANSLATE_NOOP("TForm1", "手机3GPP文件格式 (*.3gp;*.3gpp)|*.3gp;*.3gpp|"),
    QT_TRANSLATE_NOOP("TForm1", "手机3GPP2文件格式 (*.3g2;*.3gp2)|*.3g2;*.3gp2|"),
    QT_TRANSLATE_NOOP("TForm1", "Flash动画格式 (*.swf)|*.swf|"),
    QT_TRANSLATE_NOOP("TForm1", "Flash视频格式 (*.flv)|*.flv|"),
    QT_TRANSLATE_NOOP("TForm1", "MKV视频媒体格式 (*.mkv)|*.mkv|"),
    QT_TRANSLATE_NOOP("TForm1", "Quick Time视频文件格式 (*.mov;*.qt)|*.mov;*.qt|"),
    QT_TRANSLATE_NOOP("TForm1", "DV数字视频文件格式 (*.dv;*.dif)|*.dv;*.dif|"),
    QT_TRANSLATE_NOOP("TForm1", "Raw h261类型文件 (*.h261)|*.h261|"),
    QT_TRANSLATE_NOOP("TForm1", "Raw h264类型文件 (*.h264)|*.h264|"),
    QT_TRANSLATE_NOOP("TForm1", "YUV类型文件 (*.yuv)|*.yuv|"),
    QT_TRANSLATE_NOOP("TForm1", "GIF图片动画格式 (*.gif)|*.gif|"),
    QT_TRANSLATE_NOOP("TForm1", "MJPEG视频格式(*.mjpg;*.mjpeg)|*.mjpg;*.mjpeg|"),
    QT_TRANSLATE_NOOP("TForm1", "TS视频格式 (*.ts)|*.ts|"),
    QT_TRANSLATE_NOOP("TForm1", "WMV高清HD视频格式 (*.xwmv)|*.xwmv|"),
    QT_TRANSLATE_NOOP("TForm1", "微软数字视频格式( *.dvr-ms)|*.dvr-ms|"),
    QT_TRANSLATE_NOOP("TForm1", "iTunes视频格式 (*.m4v)|*.m4v|"),
    QT_TRANSLATE_NOOP("TForm1", "MP3音频格式 (*.mp3)|*.mp3|"),
    QT_TRANSLATE_NOOP("TForm1", "CD音频格式 (*.cda)|*.cda|"),
    QT_TRANSLATE_NOOP("TForm1", "WMA微软音频格式 (*.wma)|*.wma|"),
    QT_TRANSLATE_NOOP("TForm1", "WAVE音频格式 (*.wav)|*.wav|"),
    QT_TRANSLATE_NOOP("TForm1", "REAL音频格式 (*.ra;*.ram)|*.ra;*.ram|"),
    QT_TRANSLATE_NOOP("TForm1", "MP4音频格式 (*.m4a;*.mp4)|*.m4a;*.mp4|"),
    QT_TRANSLATE_NOOP("TForm1", "AAC高级音频格式 (*.aac)|*.aac|"),
    QT_TRANSLATE_NOOP("TForm1", "AC3音频格式 (*.ac3)|*.ac3|"),
    QT_TRANSLATE_NOOP("TForm1", "Monkey音频格式 (*.ape;*.cue)|*.ape;*.cue|"),
    QT_TRANSLATE_NOOP("TForm1", "Flac无损压缩音频格式\u3000(*.flac)|*.flac|"),
    QT_TRANSLATE_NOOP("TForm1", "MPEG音频编码格式(*.mpa)|*.mpa|"),
    QT_TRANSLATE_NOOP("TForm1", "MPEG 2音频编码格式(*.mp2)|*.mp2|"),
    QT_TRANSLATE_NOOP("TForm1", "OGG音频编码格式(*.ogg)|*.ogg|"),
    QT_TRANSLATE_NOOP("TForm1", "AIFF音频编码格式(*.aif; *.aiff)|*.aif; *.aiff|"),
};

}  // namespace

// Each part ends with '|', except the one that runs on into the next, so the joined text
// alternates between a shown-text field and a pattern field from start to end.
QString OpenFilterText() {
  QString text;
  for (const char* part : kFilterTexts)
    text += QCoreApplication::translate("TForm1", part);
  return text;
}

// Returns one Qt filter for each shown-text/pattern pair, in the order the pairs are given.
QStringList ToQtNameFilters(const QString& filterText) {
  QStringList fields = filterText.split('|');
  QStringList filters;
  // A field at an even position is the shown text, and the field after it holds the ';'-separated
  // patterns. The empty field after the closing '|' has no partner, so the loop bound skips it.
  for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
    const QString& display = fields[i];
    QStringList patterns;
    // Patterns are trimmed and blanks are dropped, so a space after ';' does not reach the filter;
    // for example, '*.aif; *.aiff' gives '*.aif' and '*.aiff'.
    for (const QString& p : fields[i + 1].split(';', Qt::SkipEmptyParts))
      if (!p.trimmed().isEmpty())
        patterns << p.trimmed();
    QString tail = "(" + patterns.join(' ') + ")";
    // The patterns are appended in Qt's '(a b)' form unless the text already ends that way. 'AVI文件
    // (*.avi)' with '*.avi' stays as it is, while '支持的音频文件格式' with '*.MP3;*.AAC;…' becomes
    // '支持的音频文件格式 (*.MP3 *.AAC …)'. A pair with no patterns keeps its text alone.
    if (patterns.isEmpty() || display.endsWith(tail))
      filters << display;
    else
      filters << display + " " + tail;
  }
  return filters;
}

// The translated table, converted in one call to the list form that QFileDialog::setNameFilters
// takes.
QStringList OpenNameFilters() { return ToQtNameFilters(OpenFilterText()); }
