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
    <message>
        <source>出力</source>
        <translation>Output</translation>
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
        <source>タイプ４</source>
        <translation>Type 4</translation>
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
    <message>
        <source>名前の形式</source>
        <translation>Pattern</translation>
    </message>
    <message>
        <source>出力するファイルの名前の形式。空欄のときは「ファイル名の変更」に従います。
{name} 元のファイル名 (拡張子なし)、{ext} 元の拡張子、
{w} {h} 出力の幅と高さ、{variant} 出力の名前、
{n} {n:4} 通し番号、{date:%Y-%m-%d} 撮影日時 (なければ更新日時)、
{camera} カメラの機種。「/」でフォルダを作ります (例: {date:%Y}/{name})</source>
        <translation>The output names&apos; pattern. Empty: names as &quot;Rename files&quot; says.
{name} the source name without its extension, {ext} its extension,
{w} {h} the output&apos;s width and height, {variant} the output&apos;s name,
{n} {n:4} a counter, {date:%Y-%m-%d} when the photo was taken (else the file&apos;s time),
{camera} the camera model. A &quot;/&quot; makes folders (e.g. {date:%Y}/{name})</translation>
    </message>
    <message>
        <source>この形式は使えません。</source>
        <translation>This pattern cannot be used.</translation>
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
    <message>
        <source>出力形式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>BMP、JPEG、自動判定、PNG、WebP、AVIF、HEIC、JPEG XL、TIFF、元の形式 (書けない形式はJPEG)</source>
        <translation>BMP, JPEG, Auto, PNG, WebP, AVIF, HEIC, JPEG XL, TIFF, Same as source (JPEG where glaro does not write it)</translation>
    </message>
    <message>
        <source>可逆圧縮</source>
        <translation>Lossless</translation>
    </message>
    <message>
        <source>WebP、AVIF、HEIC、JPEG XLを劣化なしで保存</source>
        <translation>WebP, AVIF, HEIC and JPEG XL without loss</translation>
    </message>
    <message>
        <source>圧縮の手間</source>
        <translation>Effort</translation>
    </message>
    <message>
        <source>0 (速い) から 9 (小さい)。WebP、AVIF、HEIC、JPEG XL、TIFF</source>
        <translation>0 (fast) to 9 (small): WebP, AVIF, HEIC, JPEG XL, TIFF</translation>
    </message>
    <message>
        <source>色の間引き</source>
        <translation>Chroma</translation>
    </message>
    <message>
        <source>JPEG、AVIF、HEICの色の間引き。4:2:0、4:2:2、4:4:4</source>
        <translation>The colour subsampling of JPEG, AVIF and HEIC: 4:2:0, 4:2:2, 4:4:4</translation>
    </message>
    <message>
        <source>ビット深度</source>
        <translation>Depth</translation>
    </message>
    <message>
        <source>PNG、TIFF、AVIF、HEIC、JPEG XLの色の深さ。8ビット、16ビット</source>
        <translation>The bits per sample of PNG, TIFF, AVIF, HEIC and JPEG XL: 8 or 16</translation>
    </message>
    <message>
        <source>プログレッシブ</source>
        <translation>Progressive</translation>
    </message>
    <message>
        <source>JPEGを段階的に表示される形式で保存</source>
        <translation>JPEG files that show in passes while they load</translation>
    </message>
    <message>
        <source>ハフマン表の最適化</source>
        <translation>Optimized Huffman tables</translation>
    </message>
    <message>
        <source>JPEGを少し小さく保存</source>
        <translation>Slightly smaller JPEG files</translation>
    </message>
    <message>
        <source>背景色</source>
        <translation>Background</translation>
    </message>
    <message>
        <source>BMPとJPEGで透明な部分を塗る色</source>
        <translation>The colour transparent parts are laid on for BMP and JPEG</translation>
    </message>
    <message>
        <source>色</source>
        <translation>Colours</translation>
    </message>
    <message>
        <source>カラープロファイルの付いた画像をsRGBに変換するか、そのまま残すか</source>
        <translation>Pictures with a colour profile converted to sRGB, or kept as they are</translation>
    </message>
    <message>
        <source>メタデータ</source>
        <translation>Metadata</translation>
    </message>
    <message>
        <source>撮影日時やカメラなどの情報。すべて残す、位置情報を除く、残さない</source>
        <translation>When and with what camera a photo was taken, and more: keep all, all but location, none</translation>
    </message>
    <message>
        <source>更新日時を元のファイルに合わせる</source>
        <translation>Give outputs their sources&apos; file times</translation>
    </message>
    <message>
        <source>出力の更新日時を元のファイルと同じにする</source>
        <translation>Each output gets its source&apos;s modification time</translation>
    </message>
    <message>
        <source>速度優先</source>
        <translation>Speed first</translation>
    </message>
    <message>
        <source>JPEGの写真を速く縮小。結果はわずかに変わる</source>
        <translation>JPEG photos reduced faster; the results differ slightly</translation>
    </message>
    <message>
        <source>サイズの上限</source>
        <translation>Size limit</translation>
    </message>
    <message>
        <source>1ファイルの上限 (KB)。収まる最も高い品質で保存</source>
        <translation>The most KB a file may take: the highest quality that fits</translation>
    </message>
    <message>
        <source>名前の形式</source>
        <translation>Pattern</translation>
    </message>
    <message>
        <source>{name}、{date:%Y}などからファイル名を作る。空欄は「ファイル名の変更」に従う</source>
        <translation>Names made from {name}, {date:%Y} and more; empty: as &quot;Rename files&quot; says</translation>
    </message>
    <message>
        <source>複数の出力</source>
        <translation>Several outputs</translation>
    </message>
    <message>
        <source>1枚の画像から大きさや形式の違うファイルを作る</source>
        <translation>Files of other sizes or formats made from each picture</translation>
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
    <name>COutputPage</name>
    <message>
        <source>自動判定</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>元の形式</source>
        <translation>Same as source</translation>
    </message>
    <message>
        <source>(出力の設定のまま)</source>
        <translation>(the settings above)</translation>
    </message>
    <message>
        <source>可逆圧縮</source>
        <translation>Lossless</translation>
    </message>
    <message>
        <source>出力形式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>標準</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>0 (速い) から 9 (小さい)</source>
        <translation>0 (fast) to 9 (small)</translation>
    </message>
    <message>
        <source>圧縮の手間</source>
        <translation>Effort</translation>
    </message>
    <message>
        <source>色の間引き</source>
        <translation>Chroma</translation>
    </message>
    <message>
        <source>元のまま</source>
        <translation>As source</translation>
    </message>
    <message>
        <source>8 ビット</source>
        <translation>8 bits</translation>
    </message>
    <message>
        <source>16 ビット</source>
        <translation>16 bits</translation>
    </message>
    <message>
        <source>ビット深度</source>
        <translation>Depth</translation>
    </message>
    <message>
        <source>透明な部分を塗る色 (RRGGBB、16進数)</source>
        <translation>The colour transparent parts are laid on (RRGGBB, hexadecimal)</translation>
    </message>
    <message>
        <source>背景色</source>
        <translation>Background</translation>
    </message>
    <message>
        <source>プログレッシブ</source>
        <translation>Progressive</translation>
    </message>
    <message>
        <source>ハフマン表の最適化</source>
        <translation>Optimized Huffman tables</translation>
    </message>
    <message>
        <source>sRGBに変換する</source>
        <translation>Convert to sRGB</translation>
    </message>
    <message>
        <source>そのまま残す</source>
        <translation>Keep as they are</translation>
    </message>
    <message>
        <source>カラープロファイルの付いた画像の色</source>
        <translation>The colours of pictures with a colour profile</translation>
    </message>
    <message>
        <source>すべて残す</source>
        <translation>Keep all</translation>
    </message>
    <message>
        <source>位置情報を除く</source>
        <translation>All but location</translation>
    </message>
    <message>
        <source>残さない</source>
        <translation>None</translation>
    </message>
    <message>
        <source>撮影日時やカメラなどの情報 (EXIF、XMP、IPTC)</source>
        <translation>When and with what camera the photo was taken, and more (EXIF, XMP, IPTC)</translation>
    </message>
    <message>
        <source>色</source>
        <translation>Colours</translation>
    </message>
    <message>
        <source>メタデータ</source>
        <translation>Metadata</translation>
    </message>
    <message>
        <source>更新日時を元のファイルに合わせる</source>
        <translation>Give outputs their sources&apos; file times</translation>
    </message>
    <message>
        <source>速度優先</source>
        <translation>Speed first</translation>
    </message>
    <message>
        <source>JPEGの写真を縮小するときに1/2、1/4、1/8で読み込みます。結果はわずかに変わります</source>
        <translation>JPEG photos are read at 1/2, 1/4 or 1/8 of their size when they are reduced. The results differ slightly</translation>
    </message>
    <message>
        <source>空欄は上限なし。非可逆の形式は収まる最も高い品質で書きます</source>
        <translation>Empty: no limit. A lossy format is written at the highest quality that fits</translation>
    </message>
    <message>
        <source>サイズの上限</source>
        <translation>Size limit</translation>
    </message>
    <message>
        <source>1枚の画像から作る出力。空のときは上の設定で1つ</source>
        <translation>The outputs made of each picture. Empty: one, with the settings above</translation>
    </message>
    <message>
        <source>追加...</source>
        <translation>Add...</translation>
    </message>
    <message>
        <source>編集...</source>
        <translation>Edit...</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>複数の出力</source>
        <translation>Several outputs</translation>
    </message>
    <message>
        <source>この一覧は使われず、上の設定で1つだけ出力されます</source>
        <translation>This list is not used: one output is made, with the settings above</translation>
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
    <name>CVariantDlg</name>
    <message>
        <source>出力形式のまま</source>
        <translation>The output format</translation>
    </message>
    <message>
        <source>自動判定</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>出力の設定</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>元の設定のまま</source>
        <translation>The output size</translation>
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
        <source>枠に収める</source>
        <translation>Fit in box</translation>
    </message>
    <message>
        <source>サイズ</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>％</source>
        <translation>Percent</translation>
    </message>
    <message>
        <source>幅</source>
        <translation>Width</translation>
    </message>
    <message>
        <source>高さ</source>
        <translation>Height</translation>
    </message>
    <message>
        <source>拡大しない</source>
        <translation>No enlarging</translation>
    </message>
    <message>
        <source>形式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>出力の品質のまま</source>
        <translation>The output quality</translation>
    </message>
    <message>
        <source>品質</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>ファイル名の後に付ける文字 (拡張子の前)</source>
        <translation>Added to the file name (before its extension)</translation>
    </message>
    <message>
        <source>名前に付ける文字</source>
        <translation>Name suffix</translation>
    </message>
    <message>
        <source>出力先ディレクトリの下のフォルダ (例: small、web/large)</source>
        <translation>A folder below the output folder (e.g. small, web/large)</translation>
    </message>
    <message>
        <source>フォルダ</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>percent=P、size=WxH、fit=WxH、no-enlarge、format=NAME、quality=Q、suffix=TEXT、folder=PATH をカンマで区切って指定</source>
        <translation>percent=P, size=WxH, fit=WxH, no-enlarge, format=NAME, quality=Q, suffix=TEXT, folder=PATH, separated by commas</translation>
    </message>
    <message>
        <source>文字列で指定</source>
        <translation>As text</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>この指定は長すぎます (%1 バイトまで)</source>
        <translation>This is too long (at most %1 bytes)</translation>
    </message>
    <message>
        <source>この指定は使えません: %1</source>
        <translation>This cannot be used: %1</translation>
    </message>
    <message>
        <source>空の項目があります</source>
        <translation>an empty item</translation>
    </message>
    <message>
        <source>%1 という項目はありません</source>
        <translation>unknown item %1</translation>
    </message>
    <message>
        <source>%1 が2回指定されています</source>
        <translation>%1 given twice</translation>
    </message>
    <message>
        <source>percent、size、fit はどれか1つだけ指定できます</source>
        <translation>more than one of percent, size and fit</translation>
    </message>
    <message>
        <source>percent は 1 から 10000 までの整数です</source>
        <translation>percent takes a whole number from 1 to 10000</translation>
    </message>
    <message>
        <source>%1 は 幅x高さ で、1x1 から 65535x65535 までです</source>
        <translation>%1 takes WIDTHxHEIGHT from 1x1 to 65535x65535</translation>
    </message>
    <message>
        <source>format は出力できる形式か auto です</source>
        <translation>format takes a format glaro writes, or auto</translation>
    </message>
    <message>
        <source>quality は 0 から 100 までの整数です</source>
        <translation>quality takes a whole number from 0 to 100</translation>
    </message>
    <message>
        <source>suffix は「/」を含まない 1 から 64 バイトの文字です</source>
        <translation>suffix takes 1 to 64 bytes of text without &apos;/&apos;</translation>
    </message>
    <message>
        <source>folder は出力先ディレクトリの下のフォルダです</source>
        <translation>folder takes a folder below the output folder</translation>
    </message>
    <message>
        <source>no-enlarge は fit と指定します</source>
        <translation>no-enlarge needs fit</translation>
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
