// The chart library's source text, in its own chunk: only documents that draw charts load it.
import fuente from "echarts/dist/echarts.min.js?raw";

export default fuente;
