<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>Zelmoraについて</source>
        <translation>About Zelmora</translation>
    </message>
    <message>
        <source>Zelmora Version 1.5.0</source>
        <translation>Zelmora Version 1.5.0</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CConvertDlg</name>
    <message>
        <source>Zelmora</source>
        <translation>Zelmora</translation>
    </message>
    <message>
        <source>設定</source>
        <translation>Preset</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>メイン</source>
        <translation>Main</translation>
    </message>
    <message>
        <source>詳細設定</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>情報</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>実行</source>
        <translation>Run</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>%1 件の元の画像が変換後の画像で上書きされます。元の画像は残りません。
変換を続けますか？</source>
        <translation>%1 original pictures will be replaced by their converted copies. The originals will be lost.
Continue?</translation>
    </message>
    <message>
        <source>上書きの確認</source>
        <translation>Replace originals?</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Zelmoraについて...</source>
        <translation>About Zelmora...</translation>
    </message>
    <message>
        <source>入力フォルダに変換できる画像がありません。</source>
        <translation>The input folder holds no picture to convert.</translation>
    </message>
    <message>
        <source>変換</source>
        <translation>Convert</translation>
    </message>
    <message>
        <source>設定の名称が入力されていません。</source>
        <translation>No preset name was entered.</translation>
    </message>
    <message>
        <source>設定の変更</source>
        <translation>Preset</translation>
    </message>
    <message>
        <source>フォルダ名が長すぎるため、設定を保存できません。</source>
        <translation>A folder name is too long; the preset cannot be saved.</translation>
    </message>
    <message>
        <source>設定の保存</source>
        <translation>Save preset</translation>
    </message>
    <message>
        <source>設定は最大１０件までです。</source>
        <translation>At most 10 presets can be kept.</translation>
    </message>
    <message>
        <source>設定の追加</source>
        <translation>Add preset</translation>
    </message>
    <message>
        <source>設定を保存できませんでした。</source>
        <translation>The preset could not be saved.</translation>
    </message>
    <message>
        <source>設定 &quot;</source>
        <translation>Preset &quot;</translation>
    </message>
    <message>
        <source>&quot; を保存しました。</source>
        <translation>&quot; saved.</translation>
    </message>
    <message>
        <source>設定を削除できません。</source>
        <translation>The preset cannot be deleted.</translation>
    </message>
    <message>
        <source>設定の削除</source>
        <translation>Delete preset</translation>
    </message>
    <message>
        <source>&quot; を削除しますか？</source>
        <translation>&quot;?</translation>
    </message>
    <message>
        <source>削除の確認</source>
        <translation>Delete preset</translation>
    </message>
    <message>
        <source>プレビュー...</source>
        <translation>Preview...</translation>
    </message>
</context>
<context>
    <name>CDetailPage</name>
    <message>
        <source>HTMLの生成</source>
        <translation>HTML page</translation>
    </message>
    <message>
        <source>タイプ１</source>
        <translation>Type 1</translation>
    </message>
    <message>
        <source>タイプ２</source>
        <translation>Type 2</translation>
    </message>
    <message>
        <source>タイプ３</source>
        <translation>Type 3</translation>
    </message>
    <message>
        <source>生成後に開く</source>
        <translation>Open it</translation>
    </message>
    <message>
        <source>ファイル名の変更</source>
        <translation>Rename files</translation>
    </message>
    <message>
        <source>ファイル名の</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>前に</source>
        <translation>first</translation>
    </message>
    <message>
        <source>後に</source>
        <translation>last</translation>
    </message>
    <message>
        <source>を付ける</source>
        <translation>to names</translation>
    </message>
    <message>
        <source>イメージオプション</source>
        <translation>Picture options</translation>
    </message>
    <message>
        <source>BMP</source>
        <translation>BMP</translation>
    </message>
    <message>
        <source>JPEG</source>
        <translation>JPEG</translation>
    </message>
    <message>
        <source>自動判定</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>JPEGの品質</source>
        <translation>JPEG quality</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>写真の向きを補正する</source>
        <translation>Turn photos upright</translation>
    </message>
    <message>
        <source>既存のファイルは</source>
        <translation>Existing files:</translation>
    </message>
    <message>
        <source>上書きする</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>変換しない</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>番号を付ける</source>
        <translation>Number</translation>
    </message>
</context>
<context>
    <name>CInfoPage</name>
    <message>
        <source>オンライン
アップデート</source>
        <translation>Online
update</translation>
    </message>
    <message>
        <source>％指定</source>
        <translation>Percent</translation>
    </message>
    <message>
        <source>％でサイズを指定</source>
        <translation>the size as a percentage</translation>
    </message>
    <message>
        <source>サイズ指定</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>直接サイズを指定</source>
        <translation>the size in pixels</translation>
    </message>
    <message>
        <source>入力</source>
        <translation>In</translation>
    </message>
    <message>
        <source>読み込み先ディレクトリ</source>
        <translation>the folder the pictures are read from</translation>
    </message>
    <message>
        <source>出力</source>
        <translation>Out</translation>
    </message>
    <message>
        <source>出力先ディレクトリ</source>
        <translation>the folder the pictures are written to</translation>
    </message>
    <message>
        <source>HTMLの生成</source>
        <translation>HTML page</translation>
    </message>
    <message>
        <source>HTMLファイルの生成</source>
        <translation>make an HTML gallery page</translation>
    </message>
    <message>
        <source>タイプ</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>HTMLのスタイルを選択</source>
        <translation>the style of the page</translation>
    </message>
    <message>
        <source>ファイル名の変更</source>
        <translation>Rename files</translation>
    </message>
    <message>
        <source>出力される画像ファイルのファイル名を変更</source>
        <translation>change the names of the written pictures</translation>
    </message>
    <message>
        <source>前に/後に</source>
        <translation>first/last</translation>
    </message>
    <message>
        <source>ファイル名の前/後に以下の文字を追加</source>
        <translation>put the text before or after the name</translation>
    </message>
    <message>
        <source>追加文字</source>
        <translation>Added text</translation>
    </message>
    <message>
        <source>ファイル名に追加する文字</source>
        <translation>the text added to the names</translation>
    </message>
    <message>
        <source>イメージオプション</source>
        <translation>Picture options</translation>
    </message>
    <message>
        <source>出力されるイメージ。自動は拡張子で判断</source>
        <translation>the written format; Auto goes by the extension</translation>
    </message>
    <message>
        <source>JPEGの品質</source>
        <translation>JPEG quality</translation>
    </message>
    <message>
        <source>JPEGの場合に画像の品質。％で指定</source>
        <translation>the quality of JPEG output, in percent</translation>
    </message>
    <message>
        <source>・「%1」</source>
        <translation>- %1</translation>
    </message>
    <message>
        <source>&#x3000;%1</source>
        <translation>    %1</translation>
    </message>
    <message>
        <source>アップデートはシステムのパッケージマネージャーから提供されます</source>
        <translation>Updates come from the system&apos;s package manager</translation>
    </message>
</context>
<context>
    <name>CMainPage</name>
    <message>
        <source>変換方法</source>
        <translation>Resize</translation>
    </message>
    <message>
        <source>％指定</source>
        <translation>Percent</translation>
    </message>
    <message>
        <source>サイズ指定</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>幅</source>
        <translation>W</translation>
    </message>
    <message>
        <source>高さ</source>
        <translation>H</translation>
    </message>
    <message>
        <source>入力</source>
        <translation>In</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>出力</source>
        <translation>Out</translation>
    </message>
    <message>
        <source>縦横比を保つ</source>
        <translation>Keep shape</translation>
    </message>
    <message>
        <source>枠に収める</source>
        <translation>Fit in box</translation>
    </message>
    <message>
        <source>拡大しない</source>
        <translation>No enlarging</translation>
    </message>
    <message>
        <source>サブフォルダも含める</source>
        <translation>Include subfolders</translation>
    </message>
    <message>
        <source>画像が保存されているフォルダを選択します</source>
        <translation>Choose the folder that holds the pictures</translation>
    </message>
    <message>
        <source>画像を出力するフォルダを選択します</source>
        <translation>Choose the folder for the converted pictures</translation>
    </message>
</context>
<context>
    <name>CPreviewDlg</name>
    <message>
        <source>作業用のフォルダを作れません</source>
        <translation>No work folder can be made</translation>
    </message>
    <message>
        <source>変換できません</source>
        <translation>Cannot be converted</translation>
    </message>
    <message>
        <source>プレビュー</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>変換前</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>変換後</source>
        <translation>After</translation>
    </message>
    <message>
        <source>画像を選ぶ...</source>
        <translation>Choose picture...</translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>プレビューする画像</source>
        <translation>Picture to preview</translation>
    </message>
    <message>
        <source>入力フォルダに画像がありません</source>
        <translation>No picture in the input folder</translation>
    </message>
    <message>
        <source>変換しています...</source>
        <translation>Converting...</translation>
    </message>
    <message>
        <source>メモリが足りません</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <source>読み込めません</source>
        <translation>Cannot be read</translation>
    </message>
    <message>
        <source>%1 x %2 ピクセル、%3</source>
        <translation>%1 x %2 pixels, %3</translation>
    </message>
</context>
<context>
    <name>CProgressDlg</name>
    <message>
        <source>変換中...</source>
        <translation>Converting...</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>%1 / %2 件 (%3 %)</source>
        <translation>%1 / %2 files (%3 %)</translation>
    </message>
    <message>
        <source>経過 </source>
        <translation>Elapsed </translation>
    </message>
    <message>
        <source>&#x3000;残り 約 </source>
        <translation>   about </translation>
    </message>
</context>
<context>
    <name>CRunSummaryDlg</name>
    <message>
        <source>出力ファイルがあるため変換しませんでした</source>
        <translation>not converted: the output file exists</translation>
    </message>
    <message>
        <source>変換の結果</source>
        <translation>Conversion result</translation>
    </message>
    <message>
        <source>中止しました。%1 件中 %2 件を処理しました。</source>
        <translation>Stopped: %2 of %1 files done.</translation>
    </message>
    <message>
        <source>変換が終わりました。</source>
        <translation>The conversion is done.</translation>
    </message>
    <message>
        <source>ファイル</source>
        <translation>File</translation>
    </message>
    <message>
        <source>理由</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>出力フォルダを開く</source>
        <translation>Open output folder</translation>
    </message>
    <message>
        <source>ギャラリーを開く</source>
        <translation>Open gallery</translation>
    </message>
    <message>
        <source>一覧をコピー</source>
        <translation>Copy list</translation>
    </message>
    <message>
        <source>一覧を保存...</source>
        <translation>Save list...</translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>%1.%2 秒</source>
        <translation>%1.%2 s</translation>
    </message>
    <message>
        <source>変換 %1 件&#x3000;スキップ %2 件&#x3000;失敗 %3 件
所要時間 %4&#x3000;読み込み %5&#x3000;書き出し %6</source>
        <translation>Converted %1   skipped %2   failed %3
Time %4   read %5   written %6</translation>
    </message>
    <message>
        <source>一覧を保存できませんでした。</source>
        <translation>The list could not be saved.</translation>
    </message>
    <message>
        <source>一覧の保存</source>
        <translation>Save list</translation>
    </message>
</context>
<context>
    <name>ControlText</name>
    <message>
        <source>最大 %1 バイト（UTF-8）、残り %2 バイト。漢字やかなは 1 文字 3 バイトです。</source>
        <translation>At most %1 bytes (UTF-8), %2 left. A kanji or kana takes 3 bytes.</translation>
    </message>
    <message>
        <source>これ以上入力できません。</source>
        <translation>No more fits here. </translation>
    </message>
</context>
<context>
    <name>FailReasons</name>
    <message>
        <source>ファイルが見つかりません</source>
        <translation>not found</translation>
    </message>
    <message>
        <source>読み込みが許可されていません</source>
        <translation>not readable</translation>
    </message>
    <message>
        <source>画像ではありません</source>
        <translation>not a picture</translation>
    </message>
    <message>
        <source>アイコンや図形のため変換しません</source>
        <translation>icon or drawing, not converted</translation>
    </message>
    <message>
        <source>画像が壊れています</source>
        <translation>damaged picture</translation>
    </message>
    <message>
        <source>対応していない画像です</source>
        <translation>unsupported picture</translation>
    </message>
    <message>
        <source>大きすぎます</source>
        <translation>too large</translation>
    </message>
    <message>
        <source>小さすぎます</source>
        <translation>too small</translation>
    </message>
    <message>
        <source>片方の辺を拡大して他方を縮小することはできません</source>
        <translation>cannot enlarge one side and reduce the other</translation>
    </message>
    <message>
        <source>出力ファイル名が使われています: </source>
        <translation>output name taken by </translation>
    </message>
    <message>
        <source>書き込みが許可されていません</source>
        <translation>not writable</translation>
    </message>
    <message>
        <source>ディスクの空きがありません</source>
        <translation>disk full</translation>
    </message>
    <message>
        <source>書き込みエラー</source>
        <translation>write error</translation>
    </message>
    <message>
        <source>パスが長すぎます</source>
        <translation>path too long</translation>
    </message>
    <message>
        <source>出力ファイル名が正しくありません</source>
        <translation>bad output name</translation>
    </message>
    <message>
        <source>空いている番号付きの出力ファイル名がありません</source>
        <translation>no free numbered output name</translation>
    </message>
    <message>
        <source>出力フォルダを作成できませんでした</source>
        <translation>output folder could not be made</translation>
    </message>
    <message>
        <source>メモリが足りません</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <source>対応していないカメラです</source>
        <translation>camera not supported</translation>
    </message>
    <message>
        <source>指定の大きさに収まりません: </source>
        <translation>does not fit in </translation>
    </message>
</context>
<context>
    <name>RunMessages</name>
    <message>
        <source>出力フォルダが見つかりません。</source>
        <translation>The output folder is not there.</translation>
    </message>
    <message>
        <source>%1 件の変換済みファイルがレポートと合わないため、HTMLファイルを作成しませんでした。</source>
        <translation>%1 converted files do not match the reports; no HTML page was made.</translation>
    </message>
    <message>
        <source>入力フォルダが設定されていません。</source>
        <translation>No input folder is set.</translation>
    </message>
    <message>
        <source>入力フォルダの指定</source>
        <translation>Input folder</translation>
    </message>
    <message>
        <source>出力先フォルダが見つかりません。新規に作成しますか？</source>
        <translation>The output folder does not exist. Create it?</translation>
    </message>
    <message>
        <source>出力先フォルダの確認</source>
        <translation>Output folder</translation>
    </message>
    <message>
        <source>出力先に同じ名前のファイルがあります。フォルダを指定してください。</source>
        <translation>The output folder&apos;s name belongs to a file. Choose a folder.</translation>
    </message>
    <message>
        <source>%1 件の変換に失敗したファイルがあります。</source>
        <translation>%1 files could not be converted.</translation>
    </message>
    <message>
        <source>変換エラー</source>
        <translation>Conversion errors</translation>
    </message>
    <message>
        <source>入力フォルダが見つかりません。</source>
        <translation>The input folder is not there.</translation>
    </message>
    <message>
        <source>%1 件のファイルは出力先に同じ名前のファイルがあるため、変換しませんでした。</source>
        <translation>%1 files were not converted because files of their names exist in the output folder.</translation>
    </message>
    <message>
        <source>既存のファイル</source>
        <translation>Existing files</translation>
    </message>
    <message>
        <source>その場所への書き込みが許可されていません。</source>
        <translation>Writing there is not allowed.</translation>
    </message>
    <message>
        <source>その場所は読み取り専用です。</source>
        <translation>That place is read-only.</translation>
    </message>
    <message>
        <source>ディスクの空き容量が足りません。</source>
        <translation>The disk is full.</translation>
    </message>
    <message>
        <source>同じ名前のファイルがあります。</source>
        <translation>A file of that name exists.</translation>
    </message>
    <message>
        <source>名前が長すぎます。</source>
        <translation>The name is too long.</translation>
    </message>
    <message>
        <source>システムの報告：</source>
        <translation>The system says: </translation>
    </message>
    <message>
        <source>出力フォルダが設定されていません。</source>
        <translation>No output folder is set.</translation>
    </message>
    <message>
        <source>出力フォルダの指定</source>
        <translation>Output folder</translation>
    </message>
    <message>
        <source>HTMLファイル生成用のテンプレートファイルが見つかりません。</source>
        <translation>The template for the HTML page was not found.</translation>
    </message>
    <message>
        <source>HTMLの生成</source>
        <translation>HTML page</translation>
    </message>
    <message>
        <source>HTMLファイルを最後まで書き込めませんでした。</source>
        <translation>The HTML page could not be written completely.</translation>
    </message>
    <message>
        <source>出力先フォルダ「%1」を作成できませんでした。%2</source>
        <translation>The output folder &quot;%1&quot; could not be made. %2</translation>
    </message>
    <message>
        <source>システムの報告：%1</source>
        <translation>The system says: %1</translation>
    </message>
    <message>
        <source>変換できる画像がありません。</source>
        <translation>There is no picture to convert.</translation>
    </message>
    <message>
        <source>画像の変換</source>
        <translation>Converting pictures</translation>
    </message>
    <message>
        <source>出力先のHTMLファイルが見つかりません。画像が変換されなかった可能性があります。</source>
        <translation>The HTML page is not in the output folder. The pictures may not have been converted.</translation>
    </message>
    <message>
        <source>画像のプレビュー</source>
        <translation>Gallery page</translation>
    </message>
</context>
<context>
    <name>UpdateMessages</name>
    <message>
        <source>最新のバージョンがインストールされています</source>
        <translation>The newest version is installed</translation>
    </message>
    <message>
        <source>バージョンの確認</source>
        <translation>Version check</translation>
    </message>
    <message>
        <source>新しいバージョンが見つかりました。今すぐアップデートしますか？</source>
        <translation>A new version is available. Update now?</translation>
    </message>
    <message>
        <source>新しいバージョンのダウンロード</source>
        <translation>Download the new version</translation>
    </message>
    <message>
        <source>バージョンを確認しています</source>
        <translation>Checking the version</translation>
    </message>
    <message>
        <source>バージョンの確認に失敗しました</source>
        <translation>The version check failed</translation>
    </message>
    <message>
        <source>アップデートプログラムを起動できませんでした</source>
        <translation>The update program could not be started</translation>
    </message>
</context>
</TS>
