<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Catalogue</name>
    <message>
        <source>该格式无视频</source>
        <translation>No video in this format</translation>
    </message>
    <message>
        <source>保持原分辨率</source>
        <translation>Keep the original size</translation>
    </message>
    <message>
        <source>240*等比例</source>
        <translation>240*proportional</translation>
    </message>
    <message>
        <source>320*等比例</source>
        <translation>320*proportional</translation>
    </message>
    <message>
        <source>480*等比例</source>
        <translation>480*proportional</translation>
    </message>
    <message>
        <source>640*等比例</source>
        <translation>640*proportional</translation>
    </message>
    <message>
        <source>800*等比例</source>
        <translation>800*proportional</translation>
    </message>
    <message>
        <source>无视频</source>
        <translation>No video</translation>
    </message>
    <message>
        <source>恒定质量(CRF 28)</source>
        <translation>Constant quality (CRF 28)</translation>
    </message>
    <message>
        <source>恒定质量(CRF 32)</source>
        <translation>Constant quality (CRF 32)</translation>
    </message>
    <message>
        <source>恒定质量(CRF 31)</source>
        <translation>Constant quality (CRF 31)</translation>
    </message>
    <message>
        <source>256色调色板</source>
        <translation>256-colour palette</translation>
    </message>
    <message>
        <source>保持原帧速率</source>
        <translation>Keep the original frame rate</translation>
    </message>
    <message>
        <source>无音频</source>
        <translation>No audio</translation>
    </message>
    <message>
        <source>保持原视频模式</source>
        <translation>Keep the original aspect</translation>
    </message>
    <message>
        <source>普通视频4:3模式</source>
        <translation>Standard 4:3</translation>
    </message>
    <message>
        <source>宽屏视频16:9模式</source>
        <translation>Widescreen 16:9</translation>
    </message>
    <message>
        <source>宽屏视频37:20模式</source>
        <translation>Widescreen 37:20</translation>
    </message>
    <message>
        <source>宽屏视频47:20模式</source>
        <translation>Widescreen 47:20</translation>
    </message>
    <message>
        <source>视频分辨率：</source>
        <translation>Resolution:</translation>
    </message>
    <message>
        <source>视频比特率：</source>
        <translation>Video bit rate:</translation>
    </message>
    <message>
        <source>视频帧率：</source>
        <translation>Frame rate:</translation>
    </message>
    <message>
        <source>音频比特率：</source>
        <translation>Audio bit rate:</translation>
    </message>
    <message>
        <source>音频采样率：</source>
        <translation>Sample rate:</translation>
    </message>
    <message>
        <source>视频缩放：</source>
        <translation>Aspect:</translation>
    </message>
    <message>
        <source>MP3 - MPEG Layer-3音频格式(*.mp3)</source>
        <translation>MP3 - MPEG Layer-3 audio (*.mp3)</translation>
    </message>
    <message>
        <source>WMA - Windows媒体音频格式(*.wma)</source>
        <translation>WMA - Windows Media audio (*.wma)</translation>
    </message>
    <message>
        <source>WAV - 波形音频格式(*.wav)</source>
        <translation>WAV - waveform audio (*.wav)</translation>
    </message>
    <message>
        <source>AAC - 高级音频格式(*.aac)</source>
        <translation>AAC - Advanced Audio Coding (*.aac)</translation>
    </message>
    <message>
        <source>M4A - MPEG-4音频格式(*.m4a)</source>
        <translation>M4A - MPEG-4 audio (*.m4a)</translation>
    </message>
    <message>
        <source>OGG - Ogg Vorbis音频格式(*.ogg)</source>
        <translation>OGG - Ogg Vorbis audio (*.ogg)</translation>
    </message>
    <message>
        <source>RA - RealAudio音频格式(*.ra)</source>
        <translation>RA - RealAudio (*.ra)</translation>
    </message>
    <message>
        <source>AC3 - 杜比数字AC-3音频格式(*.ac3)</source>
        <translation>AC3 - Dolby Digital AC-3 audio (*.ac3)</translation>
    </message>
    <message>
        <source>AIFF - 音频交换文件格式(*.aiff)</source>
        <translation>AIFF - Audio Interchange File Format (*.aiff)</translation>
    </message>
    <message>
        <source>MP2 - MPEG Layer-2音频格式(*.mp2)</source>
        <translation>MP2 - MPEG Layer-2 audio (*.mp2)</translation>
    </message>
    <message>
        <source>FLAC-音频格式(*.flac)</source>
        <translation>FLAC - lossless audio (*.flac)</translation>
    </message>
    <message>
        <source>MP4-MP4音频格式(*.m4a)</source>
        <translation>MP4 - MP4 audio (*.m4a)</translation>
    </message>
    <message>
        <source>AMR-手机音频格式(*.amr)</source>
        <translation>AMR - mobile phone audio (*.amr)</translation>
    </message>
    <message>
        <source>AVI - 音频视频交错格式(*.avi)</source>
        <translation>AVI - Audio Video Interleave (*.avi)</translation>
    </message>
    <message>
        <source>MP4 - MPEG-4视频格式(*.mp4)</source>
        <translation>MP4 - MPEG-4 video (*.mp4)</translation>
    </message>
    <message>
        <source>DivX - 视频格式(*.avi)</source>
        <translation>DivX - video (*.avi)</translation>
    </message>
    <message>
        <source>MOV - 苹果QuickTime视频格式(*.mov)</source>
        <translation>MOV - Apple QuickTime video (*.mov)</translation>
    </message>
    <message>
        <source>XviD - 视频格式(*.avi)</source>
        <translation>XviD - video (*.avi)</translation>
    </message>
    <message>
        <source>MKV - Matroska视频格式(*.mkv)</source>
        <translation>MKV - Matroska video (*.mkv)</translation>
    </message>
    <message>
        <source>MPEG-1视频格式(*.mpg)</source>
        <translation>MPEG-1 video (*.mpg)</translation>
    </message>
    <message>
        <source>MPEG-2视频格式(*.mpg)</source>
        <translation>MPEG-2 video (*.mpg)</translation>
    </message>
    <message>
        <source>ASF - 高级流视频格式(*.asf)</source>
        <translation>ASF - Advanced Systems Format video (*.asf)</translation>
    </message>
    <message>
        <source>3GP - 视频格式(*.3gp)</source>
        <translation>3GP - video (*.3gp)</translation>
    </message>
    <message>
        <source>WMV - 视频格式(*.wmv)</source>
        <translation>WMV - video (*.wmv)</translation>
    </message>
    <message>
        <source>DVD - 视频格式(*.mpg)</source>
        <translation>DVD - video (*.mpg)</translation>
    </message>
    <message>
        <source>SVCD - 视频格式(*.mpg)</source>
        <translation>SVCD - video (*.mpg)</translation>
    </message>
    <message>
        <source>VCD - 视频格式(*.mpg)</source>
        <translation>VCD - video (*.mpg)</translation>
    </message>
    <message>
        <source>RM - REAL视频格式(*.rm)</source>
        <translation>RM - RealVideo (*.rm)</translation>
    </message>
    <message>
        <source>MP4机播放的MP4视频格式(*.mp4)</source>
        <translation>MP4 video for MP4 players (*.mp4)</translation>
    </message>
    <message>
        <source>电脑上使用的MP4视频格式(*.mp4)</source>
        <translation>MP4 video for computers (*.mp4)</translation>
    </message>
    <message>
        <source>MPEG-4视频高清晰视频(*.mp4)</source>
        <translation>MPEG-4 high-quality video (*.mp4)</translation>
    </message>
    <message>
        <source>MP4 AVC视频(*.mp4)</source>
        <translation>MP4 AVC video (*.mp4)</translation>
    </message>
    <message>
        <source>MP4 H264编码视频(*.mp4)</source>
        <translation>MP4 H.264 video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod (320X240) 高清晰视频(*.mp4)</source>
        <translation>iPod (320X240) high-quality video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod (320X240) 高压缩视频(*.mp4)</source>
        <translation>iPod (320X240) compact video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod (320X240) 标准视频(*.mp4)</source>
        <translation>iPod (320X240) standard video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod Video2 TV OutPut视频(*.mp4)</source>
        <translation>iPod Video2 TV output video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod Video2 (640X480)视频(*.mp4)</source>
        <translation>iPod Video2 (640X480) video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod Video2 (640X480)高清晰视频(*.mp4)</source>
        <translation>iPod Video2 (640X480) high-quality video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod Video2 (640X480)高压缩视频(*.mp4)</source>
        <translation>iPod Video2 (640X480) compact video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod touch MPEG-4视频(*.mp4)</source>
        <translation>iPod touch MPEG-4 video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod touch MPEG-4 480P视频(*.mp4)</source>
        <translation>iPod touch MPEG-4 480P video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod touch MPEG-4 480P高清晰视频(*.mp4)</source>
        <translation>iPod touch MPEG-4 480P high-quality video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod touch MPEG-4 480P高压缩视频(*.mp4)</source>
        <translation>iPod touch MPEG-4 480P compact video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod touch MPEG-4 480P宽屏视频(*.mp4)</source>
        <translation>iPod touch MPEG-4 480P widescreen video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod touch MPEG-4 (320X240)视频(*.mp4)</source>
        <translation>iPod touch MPEG-4 (320X240) video (*.mp4)</translation>
    </message>
    <message>
        <source>iPod touch MPEG-4 (480X320)视频(*.mp4)</source>
        <translation>iPod touch MPEG-4 (480X320) video (*.mp4)</translation>
    </message>
    <message>
        <source>MP4 - H.265/HEVC高效视频格式(*.mp4)</source>
        <translation>MP4 - H.265/HEVC high-efficiency video (*.mp4)</translation>
    </message>
    <message>
        <source>MKV - H.265/HEVC高效视频格式(*.mkv)</source>
        <translation>MKV - H.265/HEVC high-efficiency video (*.mkv)</translation>
    </message>
    <message>
        <source>MP4 - AV1视频格式(*.mp4)</source>
        <translation>MP4 - AV1 video (*.mp4)</translation>
    </message>
    <message>
        <source>WebM - VP9网页视频格式(*.webm)</source>
        <translation>WebM - VP9 web video (*.webm)</translation>
    </message>
    <message>
        <source>WebM - AV1网页视频格式(*.webm)</source>
        <translation>WebM - AV1 web video (*.webm)</translation>
    </message>
    <message>
        <source>MP4 - H.264 1080P高清视频格式(*.mp4)</source>
        <translation>MP4 - H.264 1080P HD video (*.mp4)</translation>
    </message>
    <message>
        <source>Opus音频格式(*.opus)</source>
        <translation>Opus audio (*.opus)</translation>
    </message>
    <message>
        <source>GIF动画格式(*.gif)</source>
        <translation>GIF animation (*.gif)</translation>
    </message>
    <message>
        <source>常用音频</source>
        <translation>Common audio</translation>
    </message>
    <message>
        <source>常用视频</source>
        <translation>Common video</translation>
    </message>
    <message>
        <source>MP4视频</source>
        <translation>MP4 video</translation>
    </message>
    <message>
        <source>iPod视频</source>
        <translation>iPod video</translation>
    </message>
    <message>
        <source>新一代格式</source>
        <translation>Modern formats</translation>
    </message>
    <message>
        <source>保持原比特率</source>
        <translation>Keep the original bitrate</translation>
    </message>
    <message>
        <source>保持原采样率</source>
        <translation>Keep the original sample rate</translation>
    </message>
    <message>
        <source>MP4 - 仅换容器，不重新编码(*.mp4)</source>
        <translation>MP4 - container only, no re-encoding(*.mp4)</translation>
    </message>
    <message>
        <source>MKV - 仅换容器，不重新编码(*.mkv)</source>
        <translation>MKV - container only, no re-encoding(*.mkv)</translation>
    </message>
    <message>
        <source>MOV - 仅换容器，不重新编码(*.mov)</source>
        <translation>MOV - container only, no re-encoding(*.mov)</translation>
    </message>
    <message>
        <source>TS - 仅换容器，不重新编码(*.ts)</source>
        <translation>TS - container only, no re-encoding(*.ts)</translation>
    </message>
</context>
<context>
    <name>TAboutBox</name>
    <message>
        <source>关于软件</source>
        <translation>About</translation>
    </message>
    <message>
        <source>版本 </source>
        <translation>Version </translation>
    </message>
    <message>
        <source>音频、视频批量格式转换</source>
        <translation>Batch conversion of audio and video files</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>TEditDialog</name>
    <message>
        <source>%1 声道</source>
        <translation>%1 channels</translation>
    </message>
    <message>
        <source>图形字幕</source>
        <translation>picture subtitles</translation>
    </message>
    <message>
        <source>：</source>
        <translation>: </translation>
    </message>
    <message>
        <source>编辑输出（%1 个文件）</source>
        <translation>Edit output (%1 files)</translation>
    </message>
    <message>
        <source>编辑输出</source>
        <translation>Edit output</translation>
    </message>
    <message>
        <source>画面</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>水印</source>
        <translation>Watermark</translation>
    </message>
    <message>
        <source>字幕</source>
        <translation>Subtitles</translation>
    </message>
    <message>
        <source>音轨</source>
        <translation>Audio tracks</translation>
    </message>
    <message>
        <source>声音</source>
        <translation>Sound</translation>
    </message>
    <message>
        <source>标签</source>
        <translation>Tags</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>全部恢复</source>
        <translation>Reset all</translation>
    </message>
    <message>
        <source>自动裁掉黑边</source>
        <translation>Crop black borders automatically</translation>
    </message>
    <message>
        <source>上</source>
        <translation>Top</translation>
    </message>
    <message>
        <source>下</source>
        <translation>Bottom</translation>
    </message>
    <message>
        <source>左</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>右</source>
        <translation>Right</translation>
    </message>
    <message>
        <source> 像素</source>
        <translation> px</translation>
    </message>
    <message>
        <source>裁剪：</source>
        <translation>Crop:</translation>
    </message>
    <message>
        <source>按拍摄方向自动摆正</source>
        <translation>Turn upright as recorded</translation>
    </message>
    <message>
        <source>不旋转</source>
        <translation>No rotation</translation>
    </message>
    <message>
        <source>顺时针 90°</source>
        <translation>90° clockwise</translation>
    </message>
    <message>
        <source>180°</source>
        <translation>180°</translation>
    </message>
    <message>
        <source>逆时针 90°</source>
        <translation>90° counter-clockwise</translation>
    </message>
    <message>
        <source>旋转：</source>
        <translation>Rotate:</translation>
    </message>
    <message>
        <source>水平翻转</source>
        <translation>Flip horizontally</translation>
    </message>
    <message>
        <source>垂直翻转</source>
        <translation>Flip vertically</translation>
    </message>
    <message>
        <source>翻转：</source>
        <translation>Flip:</translation>
    </message>
    <message>
        <source>自动（隔行的输入）</source>
        <translation>Automatic (interlaced inputs)</translation>
    </message>
    <message>
        <source>总是去隔行</source>
        <translation>Always deinterlace</translation>
    </message>
    <message>
        <source>不去隔行</source>
        <translation>Never deinterlace</translation>
    </message>
    <message>
        <source>去隔行：</source>
        <translation>Deinterlace:</translation>
    </message>
    <message>
        <source>不加文字水印</source>
        <translation>No text watermark</translation>
    </message>
    <message>
        <source>文字：</source>
        <translation>Text:</translation>
    </message>
    <message>
        <source>颜色...</source>
        <translation>Colour...</translation>
    </message>
    <message>
        <source>字体：</source>
        <translation>Font:</translation>
    </message>
    <message>
        <source>不加图片水印</source>
        <translation>No picture watermark</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG pictures (*.png)</translation>
    </message>
    <message>
        <source>图片：</source>
        <translation>Picture:</translation>
    </message>
    <message>
        <source>左上角</source>
        <translation>Top left</translation>
    </message>
    <message>
        <source>右上角</source>
        <translation>Top right</translation>
    </message>
    <message>
        <source>左下角</source>
        <translation>Bottom left</translation>
    </message>
    <message>
        <source>右下角</source>
        <translation>Bottom right</translation>
    </message>
    <message>
        <source>位置：</source>
        <translation>Position:</translation>
    </message>
    <message>
        <source>边距：</source>
        <translation>Margin:</translation>
    </message>
    <message>
        <source>不透明度：</source>
        <translation>Opacity:</translation>
    </message>
    <message>
        <source>不加字幕</source>
        <translation>No subtitles</translation>
    </message>
    <message>
        <source>软字幕（播放时可开关）</source>
        <translation>Soft subtitles (can be switched on and off)</translation>
    </message>
    <message>
        <source>烧录到画面</source>
        <translation>Burned into the picture</translation>
    </message>
    <message>
        <source>字幕：</source>
        <translation>Subtitles:</translation>
    </message>
    <message>
        <source>字幕文件</source>
        <translation>Subtitle file</translation>
    </message>
    <message>
        <source>字幕轨道 %1</source>
        <translation>Subtitle track %1</translation>
    </message>
    <message>
        <source>来源：</source>
        <translation>Source:</translation>
    </message>
    <message>
        <source>字幕文件 (*.srt *.ass *.ssa)</source>
        <translation>Subtitle files (*.srt *.ass *.ssa)</translation>
    </message>
    <message>
        <source>字幕文件：</source>
        <translation>Subtitle file:</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>烧录字号：</source>
        <translation>Burned text size:</translation>
    </message>
    <message>
        <source>第一条音轨</source>
        <translation>The first audio track</translation>
    </message>
    <message>
        <source>音轨 %1</source>
        <translation>Audio track %1</translation>
    </message>
    <message>
        <source>全部音轨（格式允许时）</source>
        <translation>All audio tracks (where the format allows)</translation>
    </message>
    <message>
        <source>保留音轨：</source>
        <translation>Keep audio track:</translation>
    </message>
    <message>
        <source>音量调整：</source>
        <translation>Volume change:</translation>
    </message>
    <message>
        <source>不调整</source>
        <translation>Unchanged</translation>
    </message>
    <message>
        <source>-23 LUFS（EBU R128，广播）</source>
        <translation>-23 LUFS (EBU R128, broadcast)</translation>
    </message>
    <message>
        <source>-16 LUFS（手机和网络）</source>
        <translation>-16 LUFS (phones and the web)</translation>
    </message>
    <message>
        <source>响度统一：</source>
        <translation>Loudness:</translation>
    </message>
    <message>
        <source>保留原来的</source>
        <translation>Keep the original</translation>
    </message>
    <message>
        <source>标题：</source>
        <translation>Title:</translation>
    </message>
    <message>
        <source>艺术家：</source>
        <translation>Artist:</translation>
    </message>
    <message>
        <source>专辑：</source>
        <translation>Album:</translation>
    </message>
    <message>
        <source>其余标签、章节和封面保留原来的。</source>
        <translation>Other tags, chapters and cover art are kept.</translation>
    </message>
    <message>
        <source>水印颜色</source>
        <translation>Watermark colour</translation>
    </message>
    <message>
        <source>始终重新编码（不直接复制已符合格式的音视频流）</source>
        <translation>Always re-encode (never copy streams that already fit the format)</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>不限</source>
        <translation>No limit</translation>
    </message>
    <message>
        <source>目标大小：</source>
        <translation>Target size:</translation>
    </message>
    <message>
        <source>输出不会超过目标大小（1 MB = 1,048,576 字节），并至少达到它的 95%（输入无法填满时除外）；视频码率由时长算出，H.264、H.265 和 VP9 编码两遍。</source>
        <translation>The output never exceeds the target size (1 MB = 1,048,576 bytes) and reaches at least 95 % of it (unless the input cannot fill it); the video bit rate follows from the duration, and H.264, H.265 and VP9 are encoded in two passes.</translation>
    </message>
</context>
<context>
    <name>TEditPlan</name>
    <message>
        <source>输入文件只有 %1 条音轨，没有第 %2 条</source>
        <translation>The input has only %1 audio tracks, no track %2</translation>
    </message>
    <message>
        <source>裁剪的边距超出了画面 (%1x%2)</source>
        <translation>The crop margins go beyond the picture (%1x%2)</translation>
    </message>
    <message>
        <source>响度目标须在 -70 到 -5 LUFS 之间</source>
        <translation>The loudness target must lie between -70 and -5 LUFS</translation>
    </message>
</context>
<context>
    <name>TFileListModel</name>
    <message>
        <source>输入文件</source>
        <translation>Input file</translation>
    </message>
    <message>
        <source>视频时间</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>文件大小</source>
        <translation>File size</translation>
    </message>
    <message>
        <source>输出文件</source>
        <translation>Output file</translation>
    </message>
    <message>
        <source>转换进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>当前时间</source>
        <translation>Current time</translation>
    </message>
    <message>
        <source>转换大小</source>
        <translation>Converted size</translation>
    </message>
    <message>
        <source>找不到输入文件：%1</source>
        <translation>Input file not found: %1</translation>
    </message>
    <message>
        <source>预计大小</source>
        <translation>Estimated size</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>打开文件</source>
        <translation>Open File</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>添加一个文件</source>
        <translation>Add a file</translation>
    </message>
    <message>
        <source>添加多个文件</source>
        <translation>Add files</translation>
    </message>
    <message>
        <source>添加整个目录</source>
        <translation>Add a folder</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>上移文件</source>
        <translation>Move file up</translation>
    </message>
    <message>
        <source>下移文件</source>
        <translation>Move file down</translation>
    </message>
    <message>
        <source>删除选择</source>
        <translation>Remove selected</translation>
    </message>
    <message>
        <source>清空文件</source>
        <translation>Clear files</translation>
    </message>
    <message>
        <source>重新命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>动作</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>开始转换</source>
        <translation>Start converting</translation>
    </message>
    <message>
        <source>停止转换</source>
        <translation>Stop converting</translation>
    </message>
    <message>
        <source>暂停转换</source>
        <translation>Pause converting</translation>
    </message>
    <message>
        <source>继续继续</source>
        <translation>Resume converting</translation>
    </message>
    <message>
        <source>选项设置</source>
        <translation>Options...</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>帮助系统</source>
        <translation>Help topics</translation>
    </message>
    <message>
        <source>官方网站</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>联系邮箱</source>
        <translation>Contact by mail</translation>
    </message>
    <message>
        <source>关于软件</source>
        <translation>About</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>输出格式：</source>
        <translation>Output format:</translation>
    </message>
    <message>
        <source>输出目录：</source>
        <translation>Output folder:</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>预置选项</source>
        <translation>Preset options</translation>
    </message>
    <message>
        <source>视频分辨率：</source>
        <translation>Resolution:</translation>
    </message>
    <message>
        <source>视频比特率：</source>
        <translation>Video bit rate:</translation>
    </message>
    <message>
        <source>视频帧率：</source>
        <translation>Frame rate:</translation>
    </message>
    <message>
        <source>音频比特率：</source>
        <translation>Audio bit rate:</translation>
    </message>
    <message>
        <source>音频采样率：</source>
        <translation>Sample rate:</translation>
    </message>
    <message>
        <source>视频缩放：</source>
        <translation>Aspect:</translation>
    </message>
    <message>
        <source>视频预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>静音</source>
        <translation>Mute</translation>
    </message>
    <message>
        <source>快照</source>
        <translation>Snapshot</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>打开快照目录</source>
        <translation>Open snapshot folder</translation>
    </message>
    <message>
        <source>设置快照目录</source>
        <translation>Set snapshot folder</translation>
    </message>
    <message>
        <source>快照保存类型</source>
        <translation>Snapshot type</translation>
    </message>
    <message>
        <source>选择输出目录</source>
        <translation>Choose output folder</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>在该目录没有发现可以用的视频或音频文件！</source>
        <translation>No video or audio files that can be used were found in this folder!</translation>
    </message>
    <message>
        <source>选择目录</source>
        <translation>Choose folder</translation>
    </message>
    <message>
        <source>请先选择您需要删除的项目！</source>
        <translation>Please select the items you want to remove first!</translation>
    </message>
    <message>
        <source>请先选中您需要重命名的项目！</source>
        <translation>Please select the item you want to rename first!</translation>
    </message>
    <message>
        <source>所有文件格式 (*.*)|*.*|</source>
        <translation>All files (*.*)|*.*|</translation>
    </message>
    <message>
        <source>支持的视频/音频文件格式|*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.SWF;</source>
        <translation>Supported video/audio files|*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.SWF;</translation>
    </message>
    <message>
        <source>支持的视频文件格式|*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.SWF;*.WV;*.TTA;*.AC3;*.DTS;*.DV;*.m4v;*.3g2;*.mkv;*.dv;*.yuv;*.h261;*.h264;*.mjpeg;*.dif;*.m4v;*.3gpp;*.3gp2;*.qt|</source>
        <translation>Supported video files|*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.SWF;*.WV;*.TTA;*.AC3;*.DTS;*.DV;*.m4v;*.3g2;*.mkv;*.dv;*.yuv;*.h261;*.h264;*.mjpeg;*.dif;*.m4v;*.3gpp;*.3gp2;*.qt|</translation>
    </message>
    <message>
        <source>支持的音频文件格式|*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3|</source>
        <translation>Supported audio files|*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3|</translation>
    </message>
    <message>
        <source>AVI文件 (*.avi)|*.avi|</source>
        <translation>AVI files (*.avi)|*.avi|</translation>
    </message>
    <message>
        <source>Real视频文件格式 (*.rm;*.rmvb)|*.rm;*.rmvb|</source>
        <translation>Real video files (*.rm;*.rmvb)|*.rm;*.rmvb|</translation>
    </message>
    <message>
        <source>MP4视频格式 (*.mp4;*.m4v)|*.mp4;*.m4v|</source>
        <translation>MP4 video (*.mp4;*.m4v)|*.mp4;*.m4v|</translation>
    </message>
    <message>
        <source>MPEG视频格式 (*.mpg;*.mpeg)|*.mpg;*.mpeg|</source>
        <translation>MPEG video (*.mpg;*.mpeg)|*.mpg;*.mpeg|</translation>
    </message>
    <message>
        <source>DVD视频格式 (*.vob)|*.vob|</source>
        <translation>DVD video (*.vob)|*.vob|</translation>
    </message>
    <message>
        <source>VCD/SVCD视频格式 (*.dat;*.mpg)|*.dat;*.mpg|</source>
        <translation>VCD/SVCD video (*.dat;*.mpg)|*.dat;*.mpg|</translation>
    </message>
    <message>
        <source>ASF微软视频格式 (*.asf)|*.asf|</source>
        <translation>Microsoft ASF video (*.asf)|*.asf|</translation>
    </message>
    <message>
        <source>WMV微软视频格式 (*.wmv)|*.wmv|</source>
        <translation>Microsoft WMV video (*.wmv)|*.wmv|</translation>
    </message>
    <message>
        <source>手机3GPP文件格式 (*.3gp;*.3gpp)|*.3gp;*.3gpp|</source>
        <translation>3GPP mobile files (*.3gp;*.3gpp)|*.3gp;*.3gpp|</translation>
    </message>
    <message>
        <source>手机3GPP2文件格式 (*.3g2;*.3gp2)|*.3g2;*.3gp2|</source>
        <translation>3GPP2 mobile files (*.3g2;*.3gp2)|*.3g2;*.3gp2|</translation>
    </message>
    <message>
        <source>Flash动画格式 (*.swf)|*.swf|</source>
        <translation>Flash animation (*.swf)|*.swf|</translation>
    </message>
    <message>
        <source>Flash视频格式 (*.flv)|*.flv|</source>
        <translation>Flash video (*.flv)|*.flv|</translation>
    </message>
    <message>
        <source>MKV视频媒体格式 (*.mkv)|*.mkv|</source>
        <translation>MKV video (*.mkv)|*.mkv|</translation>
    </message>
    <message>
        <source>Quick Time视频文件格式 (*.mov;*.qt)|*.mov;*.qt|</source>
        <translation>QuickTime video files (*.mov;*.qt)|*.mov;*.qt|</translation>
    </message>
    <message>
        <source>DV数字视频文件格式 (*.dv;*.dif)|*.dv;*.dif|</source>
        <translation>DV digital video files (*.dv;*.dif)|*.dv;*.dif|</translation>
    </message>
    <message>
        <source>Raw h261类型文件 (*.h261)|*.h261|</source>
        <translation>Raw H.261 files (*.h261)|*.h261|</translation>
    </message>
    <message>
        <source>Raw h264类型文件 (*.h264)|*.h264|</source>
        <translation>Raw H.264 files (*.h264)|*.h264|</translation>
    </message>
    <message>
        <source>YUV类型文件 (*.yuv)|*.yuv|</source>
        <translation>YUV files (*.yuv)|*.yuv|</translation>
    </message>
    <message>
        <source>GIF图片动画格式 (*.gif)|*.gif|</source>
        <translation>GIF animation (*.gif)|*.gif|</translation>
    </message>
    <message>
        <source>MJPEG视频格式(*.mjpg;*.mjpeg)|*.mjpg;*.mjpeg|</source>
        <translation>MJPEG video (*.mjpg;*.mjpeg)|*.mjpg;*.mjpeg|</translation>
    </message>
    <message>
        <source>TS视频格式 (*.ts)|*.ts|</source>
        <translation>TS video (*.ts)|*.ts|</translation>
    </message>
    <message>
        <source>WMV高清HD视频格式 (*.xwmv)|*.xwmv|</source>
        <translation>WMV HD video (*.xwmv)|*.xwmv|</translation>
    </message>
    <message>
        <source>微软数字视频格式( *.dvr-ms)|*.dvr-ms|</source>
        <translation>Microsoft digital video ( *.dvr-ms)|*.dvr-ms|</translation>
    </message>
    <message>
        <source>iTunes视频格式 (*.m4v)|*.m4v|</source>
        <translation>iTunes video (*.m4v)|*.m4v|</translation>
    </message>
    <message>
        <source>MP3音频格式 (*.mp3)|*.mp3|</source>
        <translation>MP3 audio (*.mp3)|*.mp3|</translation>
    </message>
    <message>
        <source>CD音频格式 (*.cda)|*.cda|</source>
        <translation>CD audio (*.cda)|*.cda|</translation>
    </message>
    <message>
        <source>WMA微软音频格式 (*.wma)|*.wma|</source>
        <translation>Microsoft WMA audio (*.wma)|*.wma|</translation>
    </message>
    <message>
        <source>WAVE音频格式 (*.wav)|*.wav|</source>
        <translation>WAVE audio (*.wav)|*.wav|</translation>
    </message>
    <message>
        <source>REAL音频格式 (*.ra;*.ram)|*.ra;*.ram|</source>
        <translation>Real audio (*.ra;*.ram)|*.ra;*.ram|</translation>
    </message>
    <message>
        <source>MP4音频格式 (*.m4a;*.mp4)|*.m4a;*.mp4|</source>
        <translation>MP4 audio (*.m4a;*.mp4)|*.m4a;*.mp4|</translation>
    </message>
    <message>
        <source>AAC高级音频格式 (*.aac)|*.aac|</source>
        <translation>AAC audio (*.aac)|*.aac|</translation>
    </message>
    <message>
        <source>AC3音频格式 (*.ac3)|*.ac3|</source>
        <translation>AC3 audio (*.ac3)|*.ac3|</translation>
    </message>
    <message>
        <source>Monkey音频格式 (*.ape;*.cue)|*.ape;*.cue|</source>
        <translation>Monkey&apos;s Audio (*.ape;*.cue)|*.ape;*.cue|</translation>
    </message>
    <message>
        <source>Flac无损压缩音频格式&#x3000;(*.flac)|*.flac|</source>
        <translation>FLAC lossless audio (*.flac)|*.flac|</translation>
    </message>
    <message>
        <source>MPEG音频编码格式(*.mpa)|*.mpa|</source>
        <translation>MPEG audio (*.mpa)|*.mpa|</translation>
    </message>
    <message>
        <source>MPEG 2音频编码格式(*.mp2)|*.mp2|</source>
        <translation>MPEG-2 audio (*.mp2)|*.mp2|</translation>
    </message>
    <message>
        <source>OGG音频编码格式(*.ogg)|*.ogg|</source>
        <translation>Ogg audio (*.ogg)|*.ogg|</translation>
    </message>
    <message>
        <source>AIFF音频编码格式(*.aif; *.aiff)|*.aif; *.aiff|</source>
        <translation>AIFF audio (*.aif; *.aiff)|*.aif; *.aiff|</translation>
    </message>
    <message>
        <source>BMP文件</source>
        <translation>BMP file</translation>
    </message>
    <message>
        <source>JPG文件</source>
        <translation>JPG file</translation>
    </message>
    <message>
        <source>GIF文件</source>
        <translation>GIF file</translation>
    </message>
    <message>
        <source>PNG文件</source>
        <translation>PNG file</translation>
    </message>
    <message>
        <source>缺少编码器：</source>
        <translation>Missing encoder: </translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>从 %1 继续</source>
        <translation>Continuing from %1</translation>
    </message>
    <message>
        <source>请至少选择两个文件进行合并！</source>
        <translation>Please select at least two files to join!</translation>
    </message>
    <message>
        <source>剪辑过的文件不能合并！</source>
        <translation>Trimmed files cannot be joined!</translation>
    </message>
    <message>
        <source>无法合并这些文件：</source>
        <translation>These files cannot be joined: </translation>
    </message>
    <message>
        <source>合并为一个文件</source>
        <translation>Join into one file</translation>
    </message>
    <message>
        <source>剪辑...</source>
        <translation>Trim...</translation>
    </message>
    <message>
        <source>请先选择您需要剪辑的项目！</source>
        <translation>Please select the item you want to trim first!</translation>
    </message>
    <message>
        <source>合并的文件不能剪辑！</source>
        <translation>A joined file cannot be trimmed!</translation>
    </message>
    <message>
        <source>无法创建输出目录：</source>
        <translation>Cannot create the output folder:</translation>
    </message>
    <message>
        <source>%1 没有视频流</source>
        <translation>%1 has no video stream</translation>
    </message>
    <message>
        <source>%1 没有音频流</source>
        <translation>%1 has no audio stream</translation>
    </message>
    <message>
        <source>正在添加文件：%1/%2</source>
        <translation>Adding files: %1/%2</translation>
    </message>
    <message>
        <source>没有需要转换的文件</source>
        <translation>Nothing to convert</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>File not found</translation>
    </message>
    <message>
        <source>重新转换</source>
        <translation>Convert again</translation>
    </message>
    <message>
        <source>速度 %1 倍速，剩余时间 %2</source>
        <translation>Speed %1× real time, %2 left</translation>
    </message>
    <message>
        <source>已完成 %1/%2 个文件，总进度 %3%，速度 %4 倍速，剩余时间 %5</source>
        <translation>%1/%2 files done, %3% overall, speed %4× real time, %5 left</translation>
    </message>
    <message>
        <source>（已暂停）</source>
        <translation> (paused)</translation>
    </message>
    <message>
        <source>已完成 %1/%2 个文件，用时 %3</source>
        <translation>%1/%2 files done in %3</translation>
    </message>
    <message>
        <source>已添加 %1 个文件</source>
        <translation>%1 files added</translation>
    </message>
    <message>
        <source>；未能添加：%1</source>
        <translation>; not added: %1</translation>
    </message>
    <message>
        <source>编辑输出...</source>
        <translation>Edit output...</translation>
    </message>
    <message>
        <source>请先选择您需要编辑的项目！</source>
        <translation>Please select the items you want to edit first!</translation>
    </message>
    <message>
        <source>我的预设</source>
        <translation>My presets</translation>
    </message>
    <message>
        <source>预设</source>
        <translation>Presets</translation>
    </message>
    <message>
        <source>保存、管理、导出和导入自己的预设</source>
        <translation>Save, manage, export and import presets of your own</translation>
    </message>
    <message>
        <source>保存为预设...</source>
        <translation>Save as preset...</translation>
    </message>
    <message>
        <source>重命名预设...</source>
        <translation>Rename preset...</translation>
    </message>
    <message>
        <source>删除预设</source>
        <translation>Delete preset</translation>
    </message>
    <message>
        <source>导出此预设...</source>
        <translation>Export this preset...</translation>
    </message>
    <message>
        <source>导出全部预设...</source>
        <translation>Export all presets...</translation>
    </message>
    <message>
        <source>导入预设...</source>
        <translation>Import presets...</translation>
    </message>
    <message>
        <source>预设文件已损坏</source>
        <translation>The preset file is damaged</translation>
    </message>
    <message>
        <source>还没有自己的预设</source>
        <translation>No presets of your own yet</translation>
    </message>
    <message>
        <source>选好格式和选项后，用“预设”菜单的“保存为预设...”保存它们，它们就会列在这里</source>
        <translation>Choose a format and its options, then save them with &quot;Save as preset...&quot; of the &quot;Presets&quot; menu: they are listed here</translation>
    </message>
    <message>
        <source>保存为预设</source>
        <translation>Save as preset</translation>
    </message>
    <message>
        <source>预设名称：</source>
        <translation>Preset name:</translation>
    </message>
    <message>
        <source>已保存预设“%1”</source>
        <translation>Preset &quot;%1&quot; saved</translation>
    </message>
    <message>
        <source>重命名预设</source>
        <translation>Rename preset</translation>
    </message>
    <message>
        <source>删除预设“%1”吗？</source>
        <translation>Delete the preset &quot;%1&quot;?</translation>
    </message>
    <message>
        <source>请选择预设</source>
        <translation>Choose a preset</translation>
    </message>
    <message>
        <source>已删除预设“%1”</source>
        <translation>Preset &quot;%1&quot; deleted</translation>
    </message>
    <message>
        <source>导出预设</source>
        <translation>Export presets</translation>
    </message>
    <message>
        <source>Varnosk 预设文件 (*.json)</source>
        <translation>Varnosk preset files (*.json)</translation>
    </message>
    <message>
        <source>已导出到 %1</source>
        <translation>Exported to %1</translation>
    </message>
    <message>
        <source>导入预设</source>
        <translation>Import presets</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>视频</source>
        <translation>video</translation>
    </message>
    <message>
        <source>音频</source>
        <translation>audio</translation>
    </message>
    <message>
        <source>复制：%1</source>
        <translation>Copies: %1</translation>
    </message>
    <message>
        <source>已导入 %1 个预设：%2</source>
        <translation>%1 presets imported: %2</translation>
    </message>
    <message>
        <source>目标大小：不知道文件的时长</source>
        <translation>Target size: the file&apos;s duration is unknown</translation>
    </message>
    <message>
        <source>目标大小：需要重新编码</source>
        <translation>Target size: the file must be re-encoded</translation>
    </message>
    <message>
        <source>目标大小太小，最低码率也可能超过</source>
        <translation>The target size is small: even the lowest bit rates may exceed it</translation>
    </message>
    <message>
        <source>声音已取放得下的最高码率</source>
        <translation>the sound has the highest bit rate that fits</translation>
    </message>
    <message>
        <source>输入无法填满目标大小</source>
        <translation>the input cannot fill the target size</translation>
    </message>
    <message>
        <source>已是该格式的最高码率</source>
        <translation>the format&apos;s highest bit rate is reached</translation>
    </message>
    <message>
        <source>输出超过目标大小 %1MB（%2 次编码后仍有 %3MB）</source>
        <translation>The output exceeds the target size of %1MB (%3MB after %2 encodes)</translation>
    </message>
    <message>
        <source>目标 %1MB，达到 %2MB (%3%)</source>
        <translation>target %1MB, reached %2MB (%3%)</translation>
    </message>
    <message>
        <source>，%1</source>
        <translation>, %1</translation>
    </message>
    <message>
        <source>估算中...</source>
        <translation>Estimating...</translation>
    </message>
    <message>
        <source>剪辑的开始时间 %1 超出了文件的长度 %2</source>
        <translation>The part starts at %1, beyond the length of the file (%2)</translation>
    </message>
    <message>
        <source>；%1 个文件未能添加：%2</source>
        <translation>; %1 files not added: %2</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>合并后的文件使用第一个文件的编辑，其他文件的编辑不再使用</source>
        <translation>The joined file takes the edits of the first file; those of the others are not used</translation>
    </message>
    <message>
        <source>已转换过，跳过</source>
        <translation>converted before, passed by</translation>
    </message>
    <message>
        <source>只读到 %1，应为 %2，输入文件可能不完整</source>
        <translation>Read only up to %1 of %2: the input file may be incomplete</translation>
    </message>
</context>
<context>
    <name>TForm5</name>
    <message>
        <source>自动打开输出文件夹</source>
        <translation>Open the output folder</translation>
    </message>
    <message>
        <source>自动关闭计算机</source>
        <translation>Shut down the computer</translation>
    </message>
    <message>
        <source> 播放提示音乐</source>
        <translation> Play a sound</translation>
    </message>
    <message>
        <source>不进行任何操作</source>
        <translation>Do nothing</translation>
    </message>
    <message>
        <source>直接覆盖输出文件</source>
        <translation>Overwrite the output file</translation>
    </message>
    <message>
        <source>自动重命名输出文件</source>
        <translation>Rename the output file</translation>
    </message>
    <message>
        <source>系统空闲时进行</source>
        <translation>When the system is idle</translation>
    </message>
    <message>
        <source>较低优先级进行</source>
        <translation>At lower priority</translation>
    </message>
    <message>
        <source>最低优先级进行</source>
        <translation>At the lowest priority</translation>
    </message>
    <message>
        <source>正常优先级进行</source>
        <translation>At normal priority</translation>
    </message>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>转换工作完成后</source>
        <translation>When the conversion is done</translation>
    </message>
    <message>
        <source>如果输出文件存在时</source>
        <translation>If the output file exists</translation>
    </message>
    <message>
        <source>转换时CPU利用方式</source>
        <translation>CPU use while converting</translation>
    </message>
    <message>
        <source>转换参数</source>
        <translation>Conversion</translation>
    </message>
    <message>
        <source>同时进行转换的文件个数</source>
        <translation>Files converted at the same time</translation>
    </message>
    <message>
        <source>转换时进行实时视频预览</source>
        <translation>Live video preview while converting</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>界面语言（重新启动后生效）：</source>
        <translation>Language (after a restart):</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>Follow the system</translation>
    </message>
    <message>
        <source>优先使用硬件编码</source>
        <translation>Prefer hardware encoding</translation>
    </message>
    <message>
        <source>H.264和H.265格式优先使用本机可用的硬件编码器（VAAPI、NVENC、QSV），没有时使用软件编码</source>
        <translation>H.264 and H.265 formats use a hardware encoder of this machine (VAAPI, NVENC, QSV) when one works, else the software encoder</translation>
    </message>
    <message>
        <source>添加目录时包含子目录</source>
        <translation>Include sub-folders when adding a folder</translation>
    </message>
    <message>
        <source>输出时保持目录结构</source>
        <translation>Keep the folder structure in the output</translation>
    </message>
    <message>
        <source>子目录中的文件输出到输出目录下相同的子目录中</source>
        <translation>Files of a sub-folder go to the same sub-folder of the output folder</translation>
    </message>
    <message>
        <source>保留原文件的修改时间</source>
        <translation>Keep the modification time of the source file</translation>
    </message>
</context>
<context>
    <name>TListStore</name>
    <message>
        <source>保存的文件列表无法读取，已另存为 %1</source>
        <translation>The saved file list could not be read; it was kept as %1</translation>
    </message>
    <message>
        <source>保存的文件列表无法读取，本次不保存文件列表：%1</source>
        <translation>The saved file list could not be read; the list is not saved this time: %1</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>File not found</translation>
    </message>
</context>
<context>
    <name>TTrimDialog</name>
    <message>
        <source>剪辑</source>
        <translation>Trim</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>到文件结尾</source>
        <translation>to the end of the file</translation>
    </message>
    <message>
        <source>设为开始</source>
        <translation>Set as start</translation>
    </message>
    <message>
        <source>设为结束</source>
        <translation>Set as end</translation>
    </message>
    <message>
        <source>恢复完整长度</source>
        <translation>Whole length</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>开始时间：</source>
        <translation>Start time:</translation>
    </message>
    <message>
        <source>结束时间：</source>
        <translation>End time:</translation>
    </message>
    <message>
        <source>剪辑长度：</source>
        <translation>Length:</translation>
    </message>
    <message>
        <source>请输入正确的时间，例如 00:01:30.5</source>
        <translation>Please enter a valid time, for example 00:01:30.5</translation>
    </message>
    <message>
        <source>开始时间超出了文件的长度！</source>
        <translation>The start time is beyond the length of the file!</translation>
    </message>
    <message>
        <source>结束时间必须晚于开始时间！</source>
        <translation>The end time must be later than the start time!</translation>
    </message>
</context>
<context>
    <name>TUserPresets</name>
    <message>
        <source>第 %1 个预设不是一个对象</source>
        <translation>preset %1 is not an object</translation>
    </message>
    <message>
        <source>第 %1 个预设没有可用的名称</source>
        <translation>preset %1 has no usable name</translation>
    </message>
    <message>
        <source>预设“%1”的格式代码 %2 不在格式目录中</source>
        <translation>the format code %2 of the preset &quot;%1&quot; is not in the catalogue</translation>
    </message>
    <message>
        <source>（缺少）</source>
        <translation>(missing)</translation>
    </message>
    <message>
        <source>预设“%1”的选项不是十二位数字</source>
        <translation>the options of the preset &quot;%1&quot; are not twelve digits</translation>
    </message>
    <message>
        <source>预设“%1”的选项超出了该格式提供的范围</source>
        <translation>the options of the preset &quot;%1&quot; name entries its format does not offer</translation>
    </message>
    <message>
        <source>预设“%1”的编辑设置有误</source>
        <translation>the edits of the preset &quot;%1&quot; are not as written</translation>
    </message>
    <message>
        <source>不是 JSON 文件（第 %1 个字符：%2）</source>
        <translation>not a JSON file (character %1: %2)</translation>
    </message>
    <message>
        <source>不是 Varnosk 的预设文件</source>
        <translation>not a Varnosk preset file</translation>
    </message>
    <message>
        <source>预设文件的版本 %1 不受支持（支持的版本：%2）</source>
        <translation>preset file version %1 is not supported (supported: %2)</translation>
    </message>
    <message>
        <source>预设文件没有预设列表</source>
        <translation>the preset file has no list of presets</translation>
    </message>
    <message>
        <source>无法读取文件 %1</source>
        <translation>cannot read the file %1</translation>
    </message>
    <message>
        <source>无法写入文件 %1：%2</source>
        <translation>cannot write the file %1: %2</translation>
    </message>
    <message>
        <source>预设文件 %1 无法读取（%2），请修复或删除它</source>
        <translation>The preset file %1 cannot be read (%2); mend or remove it</translation>
    </message>
    <message>
        <source>预设名称不能为空，也不能含有换行</source>
        <translation>A preset&apos;s name cannot be empty or hold a line break</translation>
    </message>
    <message>
        <source>预设的格式或选项不在格式目录中</source>
        <translation>The preset&apos;s format or options are not in the catalogue</translation>
    </message>
    <message>
        <source>已有名为“%1”的预设</source>
        <translation>There is already a preset named &quot;%1&quot;</translation>
    </message>
    <message>
        <source>没有名为“%1”的预设</source>
        <translation>There is no preset named &quot;%1&quot;</translation>
    </message>
    <message>
        <source>无法导入 %1：%2</source>
        <translation>Cannot import %1: %2</translation>
    </message>
</context>
</TS>
