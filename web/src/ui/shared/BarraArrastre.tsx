// The drag areas live with the window controls; screens keep importing them from here.
export { default, FranjaSuperior } from "../window/BarraArrastre";
