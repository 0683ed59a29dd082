<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
 <context>
  <name>BackgroundWork</name>
  <message>
   <source>Memory allocation failed</source>
   <translation>Memory allocation failed</translation>
  </message>
 </context>
 <context>
  <name>ImageToGCodeGenerator</name>
  <message>
   <source>Memory allocation failed</source>
   <translation>Memory allocation failed</translation>
  </message>
  <message>
   <source>The resampled picture would have no pixels (%1 dots per mm)</source>
   <translation>The resampled picture would have no pixels (%1 dots per mm)</translation>
  </message>
  <message>
   <source>The resampled picture would be too large (%1 x %2 pixels)</source>
   <translation>The resampled picture would be too large (%1 x %2 pixels)</translation>
  </message>
  <message>
   <source>Unknown exception during scaling</source>
   <translation>Unknown exception during scaling</translation>
  </message>
  <message>
   <source>Cannot create file %1: %2</source>
   <translation>Cannot create file %1: %2</translation>
  </message>
  <message>
   <source>Cannot write file %1: %2</source>
   <translation>Cannot write file %1: %2</translation>
  </message>
  <message>
   <source>Cancelled</source>
   <translation>Cancelled</translation>
  </message>
  <message>
   <source>No points were generated</source>
   <translation>No points were generated</translation>
  </message>
  <message>
   <source>Cannot start a thread</source>
   <translation>Cannot start a thread</translation>
  </message>
 </context>
 <context>
  <name>ImageWidget</name>
  <message>
   <source>Error</source>
   <translation>Error</translation>
  </message>
  <message>
   <source>Loading Image...</source>
   <translation>Loading Image...</translation>
  </message>
  <message>
   <source>Load Image Failed</source>
   <translation>Load Image Failed</translation>
  </message>
  <message>
   <source>Load Image First!</source>
   <translation>Load Image First!</translation>
  </message>
  <message>
   <source>The previous generation is still running. Please wait until it has finished.</source>
   <translation>The previous generation is still running. Please wait until it has finished.</translation>
  </message>
  <message>
   <source>Generating...</source>
   <translation>Generating...</translation>
  </message>
  <message>
   <source>Cancel</source>
   <translation>Cancel</translation>
  </message>
  <message>
   <source>Success</source>
   <translation>Success</translation>
  </message>
  <message>
   <source>Generating Success,Cost %1s</source>
   <translation>Generating Success,Cost %1s</translation>
  </message>
  <message>
   <source>Fail</source>
   <translation>Fail</translation>
  </message>
  <message>
   <source>Export Path</source>
   <translation>Export Path</translation>
  </message>
 </context>
 <context>
  <name>ImageWidgetClass</name>
  <message>
   <source>ImageWidget</source>
   <translation>ImageWidget</translation>
  </message>
  <message>
   <source>参数</source>
   <translation>Parameters</translation>
  </message>
  <message>
   <source>模型参数</source>
   <translation>Model parameters</translation>
  </message>
  <message>
   <source>  纹理图片：</source>
   <translation>Texture image:</translation>
  </message>
  <message>
   <source>  尺寸(mm)：</source>
   <translation>Size (mm):</translation>
  </message>
  <message>
   <source>纹理分辨率：</source>
   <translation>Texture resolution:</translation>
  </message>
  <message>
   <source>       DPI：</source>
   <translation>DPI:</translation>
  </message>
  <message>
   <source>  灰度范围：</source>
   <translation>Gray range:</translation>
  </message>
  <message>
   <source>路径参数</source>
   <translation>Path parameters</translation>
  </message>
  <message>
   <source>输出层数:</source>
   <translation>Output layers:</translation>
  </message>
  <message>
   <source>Grays per layer</source>
   <translation>Grays per layer</translation>
  </message>
  <message>
   <source>输出模式</source>
   <translation>Output mode</translation>
  </message>
  <message>
   <source>点阵输出模式</source>
   <translation>Dot output</translation>
  </message>
  <message>
   <source>线段输出模式</source>
   <translation>Line-segment output</translation>
  </message>
  <message>
   <source>起始角度</source>
   <translation>Start angle</translation>
  </message>
  <message>
   <source>旋转角度递增</source>
   <translation>Angle increment</translation>
  </message>
  <message>
   <source>填充方式</source>
   <translation>Fill mode</translation>
  </message>
  <message>
   <source>双向填充</source>
   <translation>Bidirectional fill</translation>
  </message>
  <message>
   <source>单向填充</source>
   <translation>Unidirectional fill</translation>
  </message>
  <message>
   <source>填充间距(mm)</source>
   <translation>Fill spacing (mm)</translation>
  </message>
  <message>
   <source>Black becomes high layer, white becomes low layer</source>
   <translation>Black becomes high layer, white becomes low layer</translation>
  </message>
  <message>
   <source>黑白翻转</source>
   <translation>Invert black and white</translation>
  </message>
  <message>
   <source>生成清扫层</source>
   <translation>Generate sweep layer</translation>
  </message>
  <message>
   <source>生成加工路径</source>
   <translation>Generate paths</translation>
  </message>
 </context>
 <context>
  <name>MainWindow</name>
  <message>
   <source>Velmorin</source>
   <translation>Velmorin</translation>
  </message>
  <message>
   <source>参数</source>
   <translation>Parameters</translation>
  </message>
  <message>
   <source>模型参数</source>
   <translation>Model parameters</translation>
  </message>
  <message>
   <source>  尺寸(mm)：</source>
   <translation>Size (mm):</translation>
  </message>
  <message>
   <source>    UV坐标：</source>
   <translation>UV coordinates:</translation>
  </message>
  <message>
   <source>  纹理图片：</source>
   <translation>Texture image:</translation>
  </message>
  <message>
   <source>纹理分辨率：</source>
   <translation>Texture resolution:</translation>
  </message>
  <message>
   <source>       DPI：</source>
   <translation>DPI:</translation>
  </message>
  <message>
   <source>  灰度范围：</source>
   <translation>Gray range:</translation>
  </message>
  <message>
   <source>  显示模式：</source>
   <translation>Display mode:</translation>
  </message>
  <message>
   <source>显示三角片</source>
   <translation>Show triangles</translation>
  </message>
  <message>
   <source>显示纹理</source>
   <translation>Show texture</translation>
  </message>
  <message>
   <source>路径参数</source>
   <translation>Path parameters</translation>
  </message>
  <message>
   <source>输出层数:</source>
   <translation>Output layers:</translation>
  </message>
  <message>
   <source>Grays per layer</source>
   <translation>Grays per layer</translation>
  </message>
  <message>
   <source>输出模式</source>
   <translation>Output mode</translation>
  </message>
  <message>
   <source>点阵输出模式</source>
   <translation>Dot output</translation>
  </message>
  <message>
   <source>线段输出模式</source>
   <translation>Line-segment output</translation>
  </message>
  <message>
   <source>起始角度</source>
   <translation>Start angle</translation>
  </message>
  <message>
   <source>旋转角度递增</source>
   <translation>Angle increment</translation>
  </message>
  <message>
   <source>填充方式</source>
   <translation>Fill mode</translation>
  </message>
  <message>
   <source>双向填充</source>
   <translation>Bidirectional fill</translation>
  </message>
  <message>
   <source>单向填充</source>
   <translation>Unidirectional fill</translation>
  </message>
  <message>
   <source>填充间距(mm)</source>
   <translation>Fill spacing (mm)</translation>
  </message>
  <message>
   <source>Black becomes high layer, white becomes low layer</source>
   <translation>Black becomes high layer, white becomes low layer</translation>
  </message>
  <message>
   <source>黑白翻转</source>
   <translation>Invert black and white</translation>
  </message>
  <message>
   <source>生成清扫层</source>
   <translation>Generate sweep layer</translation>
  </message>
  <message>
   <source>生成加工路径</source>
   <translation>Generate paths</translation>
  </message>
  <message>
   <source>就绪</source>
   <translation>Ready</translation>
  </message>
  <message>
   <source>退出</source>
   <translation>Exit</translation>
  </message>
  <message>
   <source>文件</source>
   <translation>File</translation>
  </message>
  <message>
   <source>打开模型</source>
   <translation>Open model</translation>
  </message>
  <message>
   <source>删除模型</source>
   <translation>Remove model</translation>
  </message>
  <message>
   <source>纹理</source>
   <translation>Texture</translation>
  </message>
  <message>
   <source>UV展开</source>
   <translation>UV unwrap</translation>
  </message>
  <message>
   <source>使用原始UV</source>
   <translation>Use original UV</translation>
  </message>
  <message>
   <source>选择纹理贴图...</source>
   <translation>Choose texture image...</translation>
  </message>
  <message>
   <source>手动选择纹理图片贴在模型上</source>
   <translation>Choose a texture image by hand and map it onto the model</translation>
  </message>
  <message>
   <source>导出设置</source>
   <translation>Export settings</translation>
  </message>
  <message>
   <source>设置导出路径</source>
   <translation>Set export path</translation>
  </message>
  <message>
   <source>打开图片</source>
   <translation>Open picture</translation>
  </message>
  <message>
   <source>删除图片</source>
   <translation>Remove picture</translation>
  </message>
  <message>
   <source>Images (*.png *.jpg *.jpeg *.bmp *.tif *.tiff);;All Files (*)</source>
   <translation>Images (*.png *.jpg *.jpeg *.bmp *.tif *.tiff);;All Files (*)</translation>
  </message>
  <message>
   <source>纹理模式显示</source>
   <translation>Textured display</translation>
  </message>
  <message>
   <source>三角片显示</source>
   <translation>Triangle display</translation>
  </message>
  <message>
   <source>无法写入设置文件 %1，本次运行的设置只保存在内存中。</source>
   <translation>Cannot write the settings file %1; the settings of this run are kept in memory only.</translation>
  </message>
  <message>
   <source>警告</source>
   <translation>Warning</translation>
  </message>
   <message>
   <source>取消</source>
   <translation>Cancel</translation>
  </message>
  <message>
   <source>(*.obj)</source>
   <translation>(*.obj)</translation>
  </message>
  <message>
   <source>选择纹理图片</source>
   <translation>Choose texture image</translation>
  </message>
  <message>
   <source>(*.png *.jpg *.jpeg *.bmp *.tif *.tiff);;All Files (*)</source>
   <translation>(*.png *.jpg *.jpeg *.bmp *.tif *.tiff);;All Files (*)</translation>
  </message>
  <message>
   <source>导出文件夹</source>
   <translation>Export folder</translation>
  </message>
  <message>
   <source>UV展开大小</source>
   <translation>UV unwrap size</translation>
  </message>
  <message>
   <source>目标尺寸：</source>
   <translation>Target size:</translation>
  </message>
  <message>
   <source>加载模型...</source>
   <translation>Loading model...</translation>
  </message>
  <message>
   <source>错误</source>
   <translation>Error</translation>
  </message>
  <message>
   <source>加载模型失败: %1</source>
   <translation>Failed to load the model: %1</translation>
  </message>
  <message>
   <source>加载完成，请先进行UV展开</source>
   <translation>Loaded. Unwrap the UV first</translation>
  </message>
  <message>
   <source>加载完成,点击生成加工路径</source>
   <translation>Loaded. Press Generate paths</translation>
  </message>
  <message>
   <source>加载完成,选择图片进行纹理贴图</source>
   <translation>Loaded. Choose a picture to map as the texture</translation>
  </message>
  <message>
   <source>模型: %1</source>
   <translation>Model: %1</translation>
  </message>
  <message>
   <source>未加载模型</source>
   <translation>No model loaded</translation>
  </message>
  <message>
   <source>加载纹理图片失败</source>
   <translation>Failed to load the texture image</translation>
  </message>
  <message>
   <source>纹理贴图完成</source>
   <translation>Texture mapped</translation>
  </message>
  <message>
   <source>UV展开中...</source>
   <translation>Unwrapping UV...</translation>
  </message>
  <message>
   <source>UV展开失败: %1</source>
   <translation>UV unwrap failed: %1</translation>
  </message>
  <message>
   <source>完成</source>
   <translation>Done</translation>
  </message>
  <message>
   <source>UV展开完成
尺寸: %1x%2
</source>
   <translation>UV unwrap finished
Size: %1x%2
</translation>
  </message>
  <message>
   <source>UV展开完成</source>
   <translation>UV unwrap finished</translation>
  </message>
  <message>
   <source>提示</source>
   <translation>Notice</translation>
  </message>
  <message>
   <source>模型没有原始UV坐标，请先进行UV展开</source>
   <translation>The model has no UV coordinates of its own. Unwrap it first</translation>
  </message>
  <message>
   <source>失败: %1</source>
   <translation>Failed: %1</translation>
  </message>
  <message>
   <source>生成路径</source>
   <translation>Generate paths</translation>
  </message>
  <message>
   <source>文件夹 &quot;%1&quot; 已存在，是否覆盖？
（将清空该文件夹内所有文件）</source>
   <translation>The folder &quot;%1&quot; already exists. Overwrite it?
(Every file in it will be deleted)</translation>
  </message>
  <message>
   <source>无法清空文件夹 &quot;%1&quot;</source>
   <translation>Cannot empty the folder &quot;%1&quot;</translation>
  </message>
  <message>
   <source>生成到文件夹&quot;%1&quot;？</source>
   <translation>Generate into the folder &quot;%1&quot;?</translation>
  </message>
  <message>
   <source>无UV坐标，先进行UV展开</source>
   <translation>No UV coordinates. Unwrap the UV first</translation>
  </message>
  <message>
   <source>无纹理贴图，先完成纹理贴图</source>
   <translation>No texture. Map a texture first</translation>
  </message>
  <message>
   <source>生成 %1 层路径...</source>
   <translation>Generating %1 layers of paths...</translation>
  </message>
  <message>
   <source>生成加工路径...</source>
   <translation>Generating paths...</translation>
  </message>
  <message>
   <source>成功</source>
   <translation>Success</translation>
  </message>
  <message>
   <source>生成成功,用时%1秒</source>
   <translation>Generated in %1 s</translation>
  </message>
  <message>
   <source>加工路径生成完成</source>
   <translation>Paths generated</translation>
  </message>
  <message>
   <source>清空模型</source>
   <translation>Model removed from the view</translation>
  </message>
  <message>
   <source>无</source>
   <translation>None</translation>
  </message>
  <message>
   <source>原始UV坐标</source>
   <translation>Original UV coordinates</translation>
  </message>
  <message>
   <source>Xatlas-UV (%1x%2)</source>
   <translation>Xatlas-UV (%1x%2)</translation>
  </message>
  <message>
   <source>加载模型失败</source>
   <translation>Failed to load the model</translation>
  </message>
</context>
 <context>
  <name>easy3d::GCodeGeneratorThread</name>
  <message>
   <source>No texture to generate paths from</source>
   <translation>No texture to generate paths from</translation>
  </message>
  <message>
   <source>The resampled texture would have no pixels (%1 dots per mm)</source>
   <translation>The resampled texture would have no pixels (%1 dots per mm)</translation>
  </message>
  <message>
   <source>The resampled texture would be too large (%1 x %2 pixels)</source>
   <translation>The resampled texture would be too large (%1 x %2 pixels)</translation>
  </message>
  <message>
   <source>Memory allocation failed</source>
   <translation>Memory allocation failed</translation>
  </message>
  <message>
   <source>Unknown exception during scaling</source>
   <translation>Unknown exception during scaling</translation>
  </message>
  <message>
   <source>Cannot create file %1: %2</source>
   <translation>Cannot create file %1: %2</translation>
  </message>
  <message>
   <source>Cannot write file %1: %2</source>
   <translation>Cannot write file %1: %2</translation>
  </message>
  <message>
   <source>路径生成已取消</source>
   <translation>Path generation cancelled</translation>
  </message>
  <message>
   <source>No point of the texture lies on the model surface</source>
   <translation>No point of the texture lies on the model surface</translation>
  </message>
  <message>
   <source>Cannot start a thread</source>
   <translation>Cannot start a thread</translation>
  </message>
 </context>
 <context>
  <name>easy3d::ObjzModelWrapper</name>
  <message>
   <source>已取消</source>
   <translation>Cancelled</translation>
  </message>
  <message>
   <source>No model loaded</source>
   <translation>No model loaded</translation>
  </message>
  <message>
   <source>Cancelled</source>
   <translation>Cancelled</translation>
  </message>
  <message>
   <source>Atlas not ready</source>
   <translation>Atlas not ready</translation>
  </message>
  <message>
   <source>文件中没有可读的三角面（不是模型文件，或文件不完整）</source>
   <translation>The file holds no readable triangle (it is not a model file, or it is incomplete)</translation>
  </message>
  <message>
   <source>无顶点数据</source>
   <translation>No vertex data</translation>
  </message>
  <message>
   <source>无索引数据</source>
   <translation>No index data</translation>
  </message>
  <message>
   <source>Cannot create the export folder %1</source>
   <translation>Cannot create the export folder %1</translation>
  </message>
  <message>
   <source>Cannot write the unwrapped model file %1</source>
   <translation>Cannot write the unwrapped model file %1</translation>
  </message>
  <message>
   <source>Cannot start a thread</source>
   <translation>Cannot start a thread</translation>
  </message>
  <message>
   <source>Memory allocation failed</source>
   <translation>Memory allocation failed</translation>
  </message>
  <message>
   <source>Unexpected failure</source>
   <translation>Unexpected failure</translation>
  </message>
 </context>
</TS>
