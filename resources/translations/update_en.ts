<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>CUpdateDlg</name>
    <message>
        <source>中止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>ソフトウェアアップデート</source>
        <translation>Software update</translation>
    </message>
    <message>
        <source>ダウンロードしています</source>
        <translation>Downloading</translation>
    </message>
</context>
<context>
    <name>UpdateMessages</name>
    <message>
        <source>このアプリケーションはソフトウェアのアップデートに利用します。</source>
        <translation>This program is used only to update the software.</translation>
    </message>
    <message>
        <source>起動できません。</source>
        <translation>Cannot be started</translation>
    </message>
    <message>
        <source>ファイルのダウンロード</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>ダウンロードを中止しました</source>
        <translation>The download was stopped</translation>
    </message>
    <message>
        <source>ファイルのダウンロード中にエラーが発生しました</source>
        <translation>The download failed</translation>
    </message>
    <message>
        <source>ダウンロードファイルの書き込みに失敗しました</source>
        <translation>The downloaded file could not be written</translation>
    </message>
    <message>
        <source>ファイルの書き込み</source>
        <translation>Writing the file</translation>
    </message>
    <message>
        <source>アプリケーションのアップデートが完了しました。起動しますか？</source>
        <translation>The update is complete. Start the program?</translation>
    </message>
    <message>
        <source>アプリケーションの起動</source>
        <translation>Start the program</translation>
    </message>
    <message>
        <source>アプリケーションのアップデートが完了しました。</source>
        <translation>The update is complete.</translation>
    </message>
    <message>
        <source>アップデートの完了</source>
        <translation>Update complete</translation>
    </message>
    <message>
        <source>インストールされているバージョンより古いため、アップデートを中止しました</source>
        <translation>The update was stopped: it is older than the installed version</translation>
    </message>
    <message>
        <source>このバージョンはすでにインストールされています</source>
        <translation>This version is installed already</translation>
    </message>
    <message>
        <source>インストールされているプログラムのバージョンが分からないため、アップデートを中止しました</source>
        <translation>The update was stopped: the version of the installed program is not known</translation>
    </message>
</context>
</TS>
