<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
 <context>
  <name>BackgroundWork</name>
  <message>
   <source>Memory allocation failed</source>
   <translation>内存分配失败</translation>
  </message>
 </context>
 <context>
  <name>ImageToGCodeGenerator</name>
  <message>
   <source>Memory allocation failed</source>
   <translation>内存分配失败</translation>
  </message>
  <message>
   <source>The resampled picture would have no pixels (%1 dots per mm)</source>
   <translation>按每毫米 %1 点重新采样后，图片将没有任何像素</translation>
  </message>
  <message>
   <source>The resampled picture would be too large (%1 x %2 pixels)</source>
   <translation>重新采样后，图片将过大（%1 x %2 像素）</translation>
  </message>
  <message>
   <source>Unknown exception during scaling</source>
   <translation>缩放时发生未知异常</translation>
  </message>
  <message>
   <source>Cannot create file %1: %2</source>
   <translation>无法创建文件 %1：%2</translation>
  </message>
  <message>
   <source>Cannot write file %1: %2</source>
   <translation>无法写入文件 %1：%2</translation>
  </message>
  <message>
   <source>Cancelled</source>
   <translation>已取消</translation>
  </message>
  <message>
   <source>No points were generated</source>
   <translation>没有生成任何点</translation>
  </message>
  <message>
   <source>Cannot start a thread</source>
   <translation>无法启动线程</translation>
  </message>
 </context>
 <context>
  <name>ImageWidget</name>
  <message>
   <source>Error</source>
   <translation>错误</translation>
  </message>
  <message>
   <source>Loading Image...</source>
   <translation>加载图片...</translation>
  </message>
  <message>
   <source>Load Image Failed</source>
   <translation>加载图片失败</translation>
  </message>
  <message>
   <source>Load Image First!</source>
   <translation>请先加载图片！</translation>
  </message>
  <message>
   <source>The previous generation is still running. Please wait until it has finished.</source>
   <translation>上一次生成仍在运行，请等待其结束。</translation>
  </message>
  <message>
   <source>Generating...</source>
   <translation>正在生成...</translation>
  </message>
  <message>
   <source>Cancel</source>
   <translation>取消</translation>
  </message>
  <message>
   <source>Success</source>
   <translation>成功</translation>
  </message>
  <message>
   <source>Generating Success,Cost %1s</source>
   <translation>生成成功，用时%1秒</translation>
  </message>
  <message>
   <source>Fail</source>
   <translation>失败</translation>
  </message>
  <message>
   <source>Export Path</source>
   <translation>导出路径</translation>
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
   <translation>参数</translation>
  </message>
  <message>
   <source>模型参数</source>
   <translation>模型参数</translation>
  </message>
  <message>
   <source>  纹理图片：</source>
   <translation>  纹理图片：</translation>
  </message>
  <message>
   <source>  尺寸(mm)：</source>
   <translation>  尺寸(mm)：</translation>
  </message>
  <message>
   <source>纹理分辨率：</source>
   <translation>纹理分辨率：</translation>
  </message>
  <message>
   <source>       DPI：</source>
   <translation>       DPI：</translation>
  </message>
  <message>
   <source>  灰度范围：</source>
   <translation>  灰度范围：</translation>
  </message>
  <message>
   <source>路径参数</source>
   <translation>路径参数</translation>
  </message>
  <message>
   <source>输出层数:</source>
   <translation>输出层数:</translation>
  </message>
  <message>
   <source>Grays per layer</source>
   <translation>每层灰度数</translation>
  </message>
  <message>
   <source>输出模式</source>
   <translation>输出模式</translation>
  </message>
  <message>
   <source>点阵输出模式</source>
   <translation>点阵输出模式</translation>
  </message>
  <message>
   <source>线段输出模式</source>
   <translation>线段输出模式</translation>
  </message>
  <message>
   <source>起始角度</source>
   <translation>起始角度</translation>
  </message>
  <message>
   <source>旋转角度递增</source>
   <translation>旋转角度递增</translation>
  </message>
  <message>
   <source>填充方式</source>
   <translation>填充方式</translation>
  </message>
  <message>
   <source>双向填充</source>
   <translation>双向填充</translation>
  </message>
  <message>
   <source>单向填充</source>
   <translation>单向填充</translation>
  </message>
  <message>
   <source>填充间距(mm)</source>
   <translation>填充间距(mm)</translation>
  </message>
  <message>
   <source>Black becomes high layer, white becomes low layer</source>
   <translation>黑色为高层，白色为低层</translation>
  </message>
  <message>
   <source>黑白翻转</source>
   <translation>黑白翻转</translation>
  </message>
  <message>
   <source>生成清扫层</source>
   <translation>生成清扫层</translation>
  </message>
  <message>
   <source>生成加工路径</source>
   <translation>生成加工路径</translation>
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
   <translation>参数</translation>
  </message>
  <message>
   <source>模型参数</source>
   <translation>模型参数</translation>
  </message>
  <message>
   <source>  尺寸(mm)：</source>
   <translation>  尺寸(mm)：</translation>
  </message>
  <message>
   <source>    UV坐标：</source>
   <translation>    UV坐标：</translation>
  </message>
  <message>
   <source>  纹理图片：</source>
   <translation>  纹理图片：</translation>
  </message>
  <message>
   <source>纹理分辨率：</source>
   <translation>纹理分辨率：</translation>
  </message>
  <message>
   <source>       DPI：</source>
   <translation>       DPI：</translation>
  </message>
  <message>
   <source>  灰度范围：</source>
   <translation>  灰度范围：</translation>
  </message>
  <message>
   <source>  显示模式：</source>
   <translation>  显示模式：</translation>
  </message>
  <message>
   <source>显示三角片</source>
   <translation>显示三角片</translation>
  </message>
  <message>
   <source>显示纹理</source>
   <translation>显示纹理</translation>
  </message>
  <message>
   <source>路径参数</source>
   <translation>路径参数</translation>
  </message>
  <message>
   <source>输出层数:</source>
   <translation>输出层数:</translation>
  </message>
  <message>
   <source>Grays per layer</source>
   <translation>每层灰度数</translation>
  </message>
  <message>
   <source>输出模式</source>
   <translation>输出模式</translation>
  </message>
  <message>
   <source>点阵输出模式</source>
   <translation>点阵输出模式</translation>
  </message>
  <message>
   <source>线段输出模式</source>
   <translation>线段输出模式</translation>
  </message>
  <message>
   <source>起始角度</source>
   <translation>起始角度</translation>
  </message>
  <message>
   <source>旋转角度递增</source>
   <translation>旋转角度递增</translation>
  </message>
  <message>
   <source>填充方式</source>
   <translation>填充方式</translation>
  </message>
  <message>
   <source>双向填充</source>
   <translation>双向填充</translation>
  </message>
  <message>
   <source>单向填充</source>
   <translation>单向填充</translation>
  </message>
  <message>
   <source>填充间距(mm)</source>
   <translation>填充间距(mm)</translation>
  </message>
  <message>
   <source>Black becomes high layer, white becomes low layer</source>
   <translation>黑色为高层，白色为低层</translation>
  </message>
  <message>
   <source>黑白翻转</source>
   <translation>黑白翻转</translation>
  </message>
  <message>
   <source>生成清扫层</source>
   <translation>生成清扫层</translation>
  </message>
  <message>
   <source>生成加工路径</source>
   <translation>生成加工路径</translation>
  </message>
  <message>
   <source>就绪</source>
   <translation>就绪</translation>
  </message>
  <message>
   <source>退出</source>
   <translation>退出</translation>
  </message>
  <message>
   <source>文件</source>
   <translation>文件</translation>
  </message>
  <message>
   <source>打开模型</source>
   <translation>打开模型</translation>
  </message>
  <message>
   <source>删除模型</source>
   <translation>删除模型</translation>
  </message>
  <message>
   <source>纹理</source>
   <translation>纹理</translation>
  </message>
  <message>
   <source>UV展开</source>
   <translation>UV展开</translation>
  </message>
  <message>
   <source>使用原始UV</source>
   <translation>使用原始UV</translation>
  </message>
  <message>
   <source>选择纹理贴图...</source>
   <translation>选择纹理贴图...</translation>
  </message>
  <message>
   <source>手动选择纹理图片贴在模型上</source>
   <translation>手动选择纹理图片贴在模型上</translation>
  </message>
  <message>
   <source>导出设置</source>
   <translation>导出设置</translation>
  </message>
  <message>
   <source>设置导出路径</source>
   <translation>设置导出路径</translation>
  </message>
  <message>
   <source>打开图片</source>
   <translation>打开图片</translation>
  </message>
  <message>
   <source>删除图片</source>
   <translation>删除图片</translation>
  </message>
  <message>
   <source>Images (*.png *.jpg *.jpeg *.bmp *.tif *.tiff);;All Files (*)</source>
   <translation>图片 (*.png *.jpg *.jpeg *.bmp *.tif *.tiff);;所有文件 (*)</translation>
  </message>
  <message>
   <source>纹理模式显示</source>
   <translation>纹理模式显示</translation>
  </message>
  <message>
   <source>三角片显示</source>
   <translation>三角片显示</translation>
  </message>
  <message>
   <source>无法写入设置文件 %1，本次运行的设置只保存在内存中。</source>
   <translation>无法写入设置文件 %1，本次运行的设置只保存在内存中。</translation>
  </message>
  <message>
   <source>警告</source>
   <translation>警告</translation>
  </message>
   <message>
   <source>取消</source>
   <translation>取消</translation>
  </message>
  <message>
   <source>(*.obj)</source>
   <translation>(*.obj)</translation>
  </message>
  <message>
   <source>选择纹理图片</source>
   <translation>选择纹理图片</translation>
  </message>
  <message>
   <source>(*.png *.jpg *.jpeg *.bmp *.tif *.tiff);;All Files (*)</source>
   <translation>(*.png *.jpg *.jpeg *.bmp *.tif *.tiff);;所有文件 (*)</translation>
  </message>
  <message>
   <source>导出文件夹</source>
   <translation>导出文件夹</translation>
  </message>
  <message>
   <source>UV展开大小</source>
   <translation>UV展开大小</translation>
  </message>
  <message>
   <source>目标尺寸：</source>
   <translation>目标尺寸：</translation>
  </message>
  <message>
   <source>加载模型...</source>
   <translation>加载模型...</translation>
  </message>
  <message>
   <source>错误</source>
   <translation>错误</translation>
  </message>
  <message>
   <source>加载模型失败: %1</source>
   <translation>加载模型失败: %1</translation>
  </message>
  <message>
   <source>加载完成，请先进行UV展开</source>
   <translation>加载完成，请先进行UV展开</translation>
  </message>
  <message>
   <source>加载完成,点击生成加工路径</source>
   <translation>加载完成,点击生成加工路径</translation>
  </message>
  <message>
   <source>加载完成,选择图片进行纹理贴图</source>
   <translation>加载完成,选择图片进行纹理贴图</translation>
  </message>
  <message>
   <source>模型: %1</source>
   <translation>模型: %1</translation>
  </message>
  <message>
   <source>未加载模型</source>
   <translation>未加载模型</translation>
  </message>
  <message>
   <source>加载纹理图片失败</source>
   <translation>加载纹理图片失败</translation>
  </message>
  <message>
   <source>纹理贴图完成</source>
   <translation>纹理贴图完成</translation>
  </message>
  <message>
   <source>UV展开中...</source>
   <translation>UV展开中...</translation>
  </message>
  <message>
   <source>UV展开失败: %1</source>
   <translation>UV展开失败: %1</translation>
  </message>
  <message>
   <source>完成</source>
   <translation>完成</translation>
  </message>
  <message>
   <source>UV展开完成
尺寸: %1x%2
</source>
   <translation>UV展开完成
尺寸: %1x%2
</translation>
  </message>
  <message>
   <source>UV展开完成</source>
   <translation>UV展开完成</translation>
  </message>
  <message>
   <source>提示</source>
   <translation>提示</translation>
  </message>
  <message>
   <source>模型没有原始UV坐标，请先进行UV展开</source>
   <translation>模型没有原始UV坐标，请先进行UV展开</translation>
  </message>
  <message>
   <source>失败: %1</source>
   <translation>失败: %1</translation>
  </message>
  <message>
   <source>生成路径</source>
   <translation>生成路径</translation>
  </message>
  <message>
   <source>文件夹 &quot;%1&quot; 已存在，是否覆盖？
（将清空该文件夹内所有文件）</source>
   <translation>文件夹 &quot;%1&quot; 已存在，是否覆盖？
（将清空该文件夹内所有文件）</translation>
  </message>
  <message>
   <source>无法清空文件夹 &quot;%1&quot;</source>
   <translation>无法清空文件夹 &quot;%1&quot;</translation>
  </message>
  <message>
   <source>生成到文件夹&quot;%1&quot;？</source>
   <translation>生成到文件夹&quot;%1&quot;？</translation>
  </message>
  <message>
   <source>无UV坐标，先进行UV展开</source>
   <translation>无UV坐标，先进行UV展开</translation>
  </message>
  <message>
   <source>无纹理贴图，先完成纹理贴图</source>
   <translation>无纹理贴图，先完成纹理贴图</translation>
  </message>
  <message>
   <source>生成 %1 层路径...</source>
   <translation>生成 %1 层路径...</translation>
  </message>
  <message>
   <source>生成加工路径...</source>
   <translation>生成加工路径...</translation>
  </message>
  <message>
   <source>成功</source>
   <translation>成功</translation>
  </message>
  <message>
   <source>生成成功,用时%1秒</source>
   <translation>生成成功,用时%1秒</translation>
  </message>
  <message>
   <source>加工路径生成完成</source>
   <translation>加工路径生成完成</translation>
  </message>
  <message>
   <source>清空模型</source>
   <translation>清空模型</translation>
  </message>
  <message>
   <source>无</source>
   <translation>无</translation>
  </message>
  <message>
   <source>原始UV坐标</source>
   <translation>原始UV坐标</translation>
  </message>
  <message>
   <source>Xatlas-UV (%1x%2)</source>
   <translation>Xatlas-UV (%1x%2)</translation>
  </message>
  <message>
   <source>加载模型失败</source>
   <translation>加载模型失败</translation>
  </message>
</context>
 <context>
  <name>easy3d::GCodeGeneratorThread</name>
  <message>
   <source>No texture to generate paths from</source>
   <translation>没有可用于生成路径的纹理</translation>
  </message>
  <message>
   <source>The resampled texture would have no pixels (%1 dots per mm)</source>
   <translation>按每毫米 %1 点重新采样后，纹理将没有任何像素</translation>
  </message>
  <message>
   <source>The resampled texture would be too large (%1 x %2 pixels)</source>
   <translation>重新采样后，纹理将过大（%1 x %2 像素）</translation>
  </message>
  <message>
   <source>Memory allocation failed</source>
   <translation>内存分配失败</translation>
  </message>
  <message>
   <source>Unknown exception during scaling</source>
   <translation>缩放时发生未知异常</translation>
  </message>
  <message>
   <source>Cannot create file %1: %2</source>
   <translation>无法创建文件 %1：%2</translation>
  </message>
  <message>
   <source>Cannot write file %1: %2</source>
   <translation>无法写入文件 %1：%2</translation>
  </message>
  <message>
   <source>路径生成已取消</source>
   <translation>路径生成已取消</translation>
  </message>
  <message>
   <source>No point of the texture lies on the model surface</source>
   <translation>纹理上没有任何点落在模型表面上</translation>
  </message>
  <message>
   <source>Cannot start a thread</source>
   <translation>无法启动线程</translation>
  </message>
 </context>
 <context>
  <name>easy3d::ObjzModelWrapper</name>
  <message>
   <source>已取消</source>
   <translation>已取消</translation>
  </message>
  <message>
   <source>No model loaded</source>
   <translation>尚未加载模型</translation>
  </message>
  <message>
   <source>Cancelled</source>
   <translation>已取消</translation>
  </message>
  <message>
   <source>Atlas not ready</source>
   <translation>纹理图集尚未就绪</translation>
  </message>
  <message>
   <source>文件中没有可读的三角面（不是模型文件，或文件不完整）</source>
   <translation>文件中没有可读的三角面（不是模型文件，或文件不完整）</translation>
  </message>
  <message>
   <source>无顶点数据</source>
   <translation>无顶点数据</translation>
  </message>
  <message>
   <source>无索引数据</source>
   <translation>无索引数据</translation>
  </message>
  <message>
   <source>Cannot create the export folder %1</source>
   <translation>无法创建导出文件夹 %1</translation>
  </message>
  <message>
   <source>Cannot write the unwrapped model file %1</source>
   <translation>无法写入展开后的模型文件 %1</translation>
  </message>
  <message>
   <source>Cannot start a thread</source>
   <translation>无法启动线程</translation>
  </message>
  <message>
   <source>Memory allocation failed</source>
   <translation>内存分配失败</translation>
  </message>
  <message>
   <source>Unexpected failure</source>
   <translation>意外失败</translation>
  </message>
 </context>
</TS>
